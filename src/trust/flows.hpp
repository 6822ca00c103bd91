// What flows from the network, or from a decoder, into code that runs: the
// judgements of the rules download-exec, download-file-run, install-network,
// build-network, decoded-exec, pieced-command, eval-dynamic and encoded-blob.
//
// A FlowSink rides on the walk the scorer makes anyway. It notes, for the
// few commands that matter, what each one is (a network source by any
// name, a decoder, a shell or interpreter reading program text, a file
// written or run) and where its input and output go (pipes, substitutions,
// here-strings, here-documents, files); once the walk is done it joins the
// notes, so that a source in a function defined after its caller, or a file
// downloaded in prepare() and run in build(), is found as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/model.hpp"

namespace rezedevi::trust {

// One judgement, before the tally: the rule (its index in `rules`), where
// it lies in the file, and what flowed where (without the place).
struct FlowFinding {
    std::size_t rule = 0;
    std::size_t offset = 0;    // in the file
    std::string function{};    // the function it runs in; empty at the top level
    std::string text{};
    std::size_t more = 0;      // as many more of the rule, not kept
};

// The entries of a PKGBUILD's source arrays, as the URLs makepkg fetches;
// a download of one of them is no source of its own.
struct NamedSources {
    std::vector<std::string> urls;
    bool contains(std::string_view url) const;
};

class FlowSink final : public shell::ProgramSink {
public:
    // `file` is the text walked. `named` holds the PKGBUILD's sources; the
    // sink of a PKGBUILD adds its own to it while it walks. `depth` counts
    // the here-documents read as scripts of their own around this one.
    FlowSink(shell::FileKind kind, NamedSources& named, std::string_view file, unsigned depth = 0);
    ~FlowSink() override;
    FlowSink(const FlowSink&) = delete;
    FlowSink& operator=(const FlowSink&) = delete;

    void step(const shell::Step&) override;
    void enter(const shell::Source&, const shell::Opening&, const shell::Where&) override;
    void leave(const shell::Source&, shell::Construct, shell::Span) override;
    void heredoc(const shell::Source&, const shell::HeredocBody&, const shell::Field*,
                 const shell::HeredocUse&) override;
    void unparsed(const shell::Source&, shell::Span, shell::Unparsed) override;
    void restart() override;

    // The judgements of the walk, in the order of the file. `program` tells
    // which functions run.
    std::vector<FlowFinding> finish(const shell::Program& program);

    struct State;

private:
    std::unique_ptr<State> state_;
};

// "<text> (<file>:<line>, <function>())", the place as the report names it.
std::string flow_message(const FlowFinding& finding, std::string_view file, std::size_t line);

}  // namespace rezedevi::trust
