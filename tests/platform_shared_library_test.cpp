// Libraries opened at run time: a library or a function that is not there is
// one error that names it, never a null pointer called later.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/shared_library.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

using platform::SharedLibrary;

TEST(PlatformSharedLibrary, FindsTheFunctionsOfALibrary) {
    SharedLibrary libc("libc", "libc.so.6");
    int (*abs_of)(int) = nullptr;
    libc.resolve("abs", abs_of);
    ASSERT_TRUE(libc.finish());
    ASSERT_NE(abs_of, nullptr);
    EXPECT_EQ(abs_of(-7), 7);
}

TEST(PlatformSharedLibrary, AMissingLibraryOrFunctionIsAnErrorThatNamesIt) {
    SharedLibrary absent("libabsent", "librezedevi-absent.so.1");
    void (*function)() = &std::abort;
    absent.resolve("anything", function);
    EXPECT_EQ(function, nullptr);
    const Status missing_library = absent.finish();
    ASSERT_FALSE(missing_library);
    EXPECT_EQ(missing_library.error().message(), "Konnte libabsent nicht laden");
    ASSERT_EQ(missing_library.error().causes().size(), 1u);
    EXPECT_NE(missing_library.error().causes()[0].find("librezedevi-absent.so.1"), std::string::npos);

    SharedLibrary libc("libc", "libc.so.6");
    int (*abs_of)(int) = nullptr;
    void (*absent_function)() = nullptr;
    libc.resolve("rezedevi_absent_function", absent_function);
    libc.resolve("abs", abs_of);  // the first missing one is the one named
    const Status missing_function = libc.finish();
    ASSERT_FALSE(missing_function);
    EXPECT_EQ(missing_function.error().message(), "Konnte libc nicht laden");
    EXPECT_EQ(missing_function.error().causes(),
              std::vector<std::string>{"rezedevi_absent_function fehlt in libc.so.6"});
}

}  // namespace
}  // namespace rezedevi
