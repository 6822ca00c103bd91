// Stolen secrets: a build or install file that reads where credentials live
// (SSH and GnuPG keys, browser logins and cookies, cloud and registry
// tokens) and sends something out. Either alone is common enough: a build
// may look for ~/.gnupg, and uploads happen; together, in the same build or
// the same install file, they are theft.
//
// It reads the commands as the model resolves them, globs as written
// (~/.[s]sh is ~/.ssh), and rides on a walk that is done anyway.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/model.hpp"
#include "trust/judgement.hpp"

namespace rezedevi::trust {

// A place where secrets are kept, and what it holds, in German.
struct Secret {
    std::string_view path;  // in the home ("~/.ssh"), or absolute ("/etc/shadow")
    std::string_view what;
    // Whether sensitive-directory's pattern already names it (its own
    // warning then stands for a read without an upload).
    bool named_by_pattern = false;
    bool name_only = false;  // a file name that find(1) looks for anywhere
    // Read by every build that prints its environment: a finding only
    // together with an upload.
    bool with_upload_only = false;

    // As messages show it: "~/.ssh", "/etc/shadow", "logins.json".
    std::string shown() const;
};

// The secret that `word` names, as the command receives it. `glob`: the word
// holds an unquoted pattern character, matched as bash would. `found_name`:
// a name find(1) looks for (-name, -iname, -path), which may be a file name
// alone (logins.json, key4.db).
const Secret* secret_named(std::string_view word, bool glob, bool found_name = false) noexcept;
// The secret that a path relative to the home names (".ssh", ".aws/x").
const Secret* secret_at_home(std::string_view relative, bool glob) noexcept;

// How a command sends data out, or nothing: "mit curl -T", "mit curl -F
// …=@", "mit wget --post-file", "über nc", "über /dev/tcp", "per POST an
// discord.com".
std::optional<std::string> sends_out(const shell::Step& step);
// The same for a step whose program has the Role bits `role`.
std::optional<std::string> sends_out(const shell::Step& step, std::uint8_t role);

class SecretsJudge : public shell::ProgramSink {
public:
    // The files of one build (the PKGBUILD and the scripts it runs) are
    // judged together; each install file on its own.
    void begin_file(std::string_view name, std::string_view text, shell::FileKind kind);
    void step(const shell::Step& step) override;
    // The same, for a step whose program has the Role bits `role`.
    void judge(const shell::Step& step, std::uint8_t role);
    // A here-document read as a program by an interpreter reads and sends
    // by its own means, as an inline program does.
    void heredoc(const shell::Source& source, const shell::HeredocBody& body, const shell::Field* resolved,
                 const shell::HeredocUse& use) override;
    void restart() override;
    // The file's commands that run, kept for the end.
    void end_file(const shell::Program& program);
    // A risk for each upload in a scope that also reads a secret; a warning
    // for each secret read in a scope with no upload.
    std::vector<Judgement> finish();

private:
    struct Seen {
        Place place;
        std::string_view text;  // the file's
        std::string what;       // the secret's path, or how it is sent
        const Secret* secret = nullptr;
    };
    struct Scope {
        std::vector<Seen> reads;
        std::vector<Seen> uploads;
    };

    void judge(const Scope& scope, std::vector<Judgement>& out) const;

    std::vector<Scope> scopes_{1};  // the build first
    std::size_t scope_ = 0;
    Scope pending_;
    std::optional<Place> last_place_;  // of the command a here-document belongs to
    std::string_view file_;
    std::string_view text_;
    // Whether a cd went to the home, and in which function: relative paths
    // there are in the home.
    bool at_home_ = false;
    std::string at_home_in_;
    // Variables set to a home (h=$HOME): "$h/.gnupg" is ~/.gnupg.
    std::vector<std::string> home_aliases_;
    // Substitutions that read a secret, and the variables given their output
    // (k=$(cat ~/.ssh/id_rsa)): a request that carries "$k" sends the secret.
    std::vector<std::uint32_t> secret_substitutions_;
    std::vector<std::string> secret_variables_;
    // `word` with such a variable's spelling read as ~, kept in `buffer`
    // where it changes; `word` itself where it does not.
    std::string_view homed(std::string_view word, std::string& buffer) const;
    bool carries_secret_variable(const shell::Step& step) const;
};

}  // namespace rezedevi::trust
