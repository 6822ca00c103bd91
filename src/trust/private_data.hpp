// Data that the file keeps in variables of its own: `_deps=(libbpf …)`
// that only ever feeds `depends=("${_deps[@]}")` is a list of names, not
// code, just as the words of depends itself are.
//
// A variable counts as data when each of its plain assignments (words
// without anything that runs code) is a statement of its own, and every
// other place the file names it is an expansion inside the value of a
// variable that makepkg only reads, or of another such data variable. Any
// other mention (a command's word, eval, `${!x}`, a nameref, a here-document,
// even a comment) keeps it code: the model cannot tell what reads it there.
//
// It rides on the walk that the rules' view makes anyway; its verdict is
// known once the walk is done, so the scorer holds back the hits that lie in
// such an assignment until then.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/model.hpp"

namespace rezedevi::trust {

class PrivateData : public shell::ProgramSink {
public:
    void step(const shell::Step& step) override;
    void restart() override;

    // Spans of the file that the view took for makepkg's data, as each
    // chunk brings them.
    void add_makepkg_data(std::span<const shell::Span> data);

    // Whether [begin, end) lies within a plain assignment of a variable of
    // the file: a hit there waits for settle().
    bool may_be_data(std::size_t begin, std::size_t end) const;

    // After the walk of `text`: decides which of those variables are data.
    void settle(std::string_view text);
    // Once settled: whether [begin, end) lies within an assignment of a
    // variable that is data.
    bool is_data(std::size_t begin, std::size_t end) const;

    // Bounds on what a file can make it keep; beyond them, nothing more is
    // taken for data.
    static constexpr std::size_t max_assignments = 256;
    static constexpr std::size_t max_mentions = 1u << 14;

private:
    struct Assigned {
        std::string_view name;
        shell::Span span;
    };
    std::vector<Assigned> assigned_;
    std::vector<shell::Span> makepkg_data_;
    std::vector<std::string_view> data_names_;
    bool full_ = false;
};

}  // namespace rezedevi::trust
