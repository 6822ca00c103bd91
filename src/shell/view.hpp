// The view: a file's commands written out again as bash runs them, for
// rules that read text. Each command is one line of its words after quote
// removal and expansion, its program named by its last path component
// (/usr/bin/env bash reads as env bash); pipelines and lists stay on their
// line; substitutions stand inline as $( … ); comments and data are left
// out. A word that holds blanks or operators only because it was quoted
// (an awk program, a message) stands in its command as "…" and on a line of
// its own after it, so that a pattern over a command line never reads a
// quoted argument as part of the command. A here-document body that is fed
// to a program follows its command's line; one written to a file is data.
//
// Every byte of the view knows the bytes of the file it stands for, so a
// finding in the view is placed and quoted in the file. Besides the text,
// each chunk names the comments and the data of the part of the file it
// covers, which the rules' pass over the raw file uses to tell a comment or
// data from code. The view is handed on in chunks of bounded size, in the
// order of the file, which together cover it from its first byte to its last;
// a line longer than a chunk is cut between words, and the next chunk
// repeats its start and the end of the one before, so a match across the
// cut is still found where it is no longer than what is repeated.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/model.hpp"

namespace rezedevi::shell {

struct ViewPiece {
    Offset view = 0;    // where it starts in the view
    Span origin{};      // the file bytes it stands for
    bool copy = false;  // its bytes are those of `origin`, one for one
};

struct ViewChunk {
    std::string_view text;
    std::span<const ViewPiece> pieces;  // in view order, the first at 0
    Span covers{};                      // the file bytes whose commands it shows
    std::span<const Span> comments;     // within `covers`
    std::span<const Span> data;         // words and here-document bodies that are data
    // Where the parse first could not read the file: from there on nothing
    // is taken to be a comment or data.
    std::optional<Offset> unparsed_from;
    // A line too long for one chunk goes on in the next, which begins with
    // the start of that line and the end of the chunk before: [0, head) and
    // [head, repeated). A match wholly within either was seen already.
    Offset head = 0;
    Offset repeated = 0;

    // The file bytes from the place of the first byte of [view) to that of
    // its last.
    Span in_file(Span view) const noexcept;
};

struct ViewLimits {
    std::size_t chunk_bytes = 1u << 20;  // a chunk is handed on once its text passes this
    // What a chunk that goes on with a line repeats of it: its start, where
    // its program is named, and the end of the chunk before.
    std::size_t head_bytes = 4u << 10;
    std::size_t tail_bytes = 64u << 10;
};

// Walks `program` and hands its view on chunk by chunk; `also`, if given,
// walks along.
void read_view(const Program& program, const std::function<void(const ViewChunk&)>& on_chunk,
               const ViewLimits& limits = {}, ProgramSink* also = nullptr);

// Reads `text` as a file of `kind` and hands its view on, in one reading of
// the file where the model can learn and walk it at once (which makes the
// view of most build files cost one parse); returns the program. `also`,
// if given, walks along (and is restarted when the one reading was not
// exact).
Program read_view(std::string_view text, FileKind kind, const std::function<void(const ViewChunk&)>& on_chunk,
                  const ViewLimits& limits = {}, ProgramSink* also = nullptr);

}  // namespace rezedevi::shell
