// A compiled PatternSet as bytes and back (PatternSet::to_image, from_image),
// so that a program can carry its patterns compiled at build time.
//
// Every type of the compiled form lists its members once, in a static
// `fields(self, visit)` that calls visit(member, ...): writing and reading
// walk the same list, so the two cannot disagree, and a member added to a
// type without adding it to its list shows as a different match in the test
// that searches with a read image. Types whose members are private let the
// reader construct a blank one to fill.
//
// The format is that of the machine and engine that wrote it (integers
// little-endian, in their own widths); an image is read by the same build
// that wrote it, which holds the tables it describes to their invariants.
#pragma once

namespace rezedevi::regex {

class ImageReader;

}  // namespace rezedevi::regex
