/*
 * Follows a shell package file as its constructs and commands are reported, and keeps a bounded
 * model of what the variables hold at each point. Openings, closings and pipes push and pop
 * frames, which mark, undo or swap the environment so that subshell and function changes stay
 * where bash would keep them. For a command, a Resolver turns words into fields, the resulting
 * Step goes to the sink, and only then are its effects applied. Text that would itself run, from
 * eval, a shell's -c, standard input or a file written earlier, is parsed again and comes back to
 * the same walker. What cannot be worked out becomes unknown instead of being guessed, and the
 * budgets for bytes, depth and names push in the same direction.
 */
#include "shell/walker.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "shell/commands.hpp"
#include "shell/spares.hpp"
#include "shell/text_ops.hpp"
#include "text/word_table.hpp"

namespace rezedevi::shell {

// ---------------------------------------------------------------- values

std::size_t Value::bytes() const noexcept {
    // The flat 16 per item makes an array of many empty strings cost something too: {"ab", ""}
    // counts as 2 + 16 + 0 + 16 = 34. A value without items counts as 0.
    std::size_t n = 0;
    for (const std::string& item : items) n += item.size() + 16;
    return n;
}

namespace {

// Set by makepkg for the build, or by pacman, or commonly by the user's
// session: not the file's to assign, so unknown to the model.
constexpr std::string_view makepkg_sets[] = {"srcdir", "pkgdir", "startdir", "pkgbase", "pkgname", "pkgver",
                                             "pkgrel", "epoch"};

// Compares with ASCII bounds, so the answer does not depend on the locale. An empty name, or one
// of digits and underscores, has no lower-case letter either and is answered like an upper-case
// one by outside().
bool has_lower(std::string_view name) noexcept {
    return std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

namespace {
// Environment::get() returns references, so the two answers that belong to no map need storage
// that outlives the call.
const Value unknown_value = Value::unknown();
const Value unset_value = Value::unset();
}  // namespace

// Answers for a name that no environment in the chain holds. CFLAGS has no lower-case letter, so
// the session may have set it: unknown. pkgver is in the list: unknown. A name like _helper could
// only come from the file, and nothing has set it: unset, which lets ${_helper:-x} resolve to x.
const Value& Environment::outside(std::string_view name) {
    if (!has_lower(name)) return unknown_value;
    if (std::find(std::begin(makepkg_sets), std::end(makepkg_sets), name) != std::end(makepkg_sets)) {
        return unknown_value;
    }
    return unset_value;
}

// The order of the tests is the meaning. Once forgotten_ is set even a value stored afterwards
// reads as unknown, until undo() puts the flag back. Otherwise an own value wins, then the doubts
// about names that other functions set, then the base, and last outside(). The reference may point
// into a map, so a caller that goes on to set the same name has to copy first.
const Value& Environment::get(std::string_view name, const std::set<std::string, std::less<>>* exempt) const {
    if (name == "_") return last_;
    if (forgotten_) return unknown_value;
    if (const auto it = vars_.find(name); it != vars_.end()) return it->second;
    // Noted only for names this environment does not hold itself, and before the unsure tests, so
    // a lookup that ends as unknown is on record too.
    if (lookups_ != nullptr && lookups_->size() < max_watched && !lookups_->contains(name)) lookups_->emplace(name);
    if (all_unsure_) return unknown_value;
    if (unsure_ != nullptr && !unsure_->empty() && unsure_->contains(name) &&
        !(exempt != nullptr && exempt->contains(name))) {
        // An answer withheld as unsure did not come from the base, so it goes on a list of its
        // own. leave() asks that list whether a function read a name before assigning it.
        if (reads_ != nullptr) note_unsure(name);
        return unknown_value;
    }
    // Reached only when the answer comes from the base or from outside(), which are the readings
    // that a later assignment elsewhere could prove wrong.
    if (reads_ != nullptr) note_read(name);
    if (base_ != nullptr) return base_->get(name, exempt);
    return outside(name);
}

void Environment::note_read(std::string_view name) const {
    // Past the watch's size, reads are noted as of "*", any name: a first
    // reading that cannot tell what a function read cannot claim to be exact.
    if (reads_->size() >= max_watched && !reads_->contains(name)) name = "*";
    // With the watch full, the "*" entry itself may still be added, so the map can hold one entry
    // more than max_watched.
    auto it = reads_->find(name);
    if (it == reads_->end()) it = reads_->emplace(std::string(name), std::set<std::string, std::less<>>{}).first;
    // Four readers are enough: the question asked later is whether someone other than a given
    // function read the name, and any two different readers already settle that.
    if (it->second.size() < 4 && !it->second.contains(reader_)) it->second.insert(reader_);
}

// Once the set is full nothing more is stored, and the overflow flag makes read_as_unsure() say
// yes to every name. That errs toward a second reading, not toward a wrong claim of exactness.
void Environment::note_unsure(std::string_view name) const {
    if (unsure_reads_.size() >= max_watched) {
        unsure_overflow_ = true;
    } else if (!unsure_reads_.contains(name)) {
        unsure_reads_.emplace(name);
    }
}

bool Environment::read_as_unsure(std::string_view name) const {
    return unsure_overflow_ || unsure_reads_.contains(name);
}

// Keeps four things in step: the watch on changed names, the size limits, the running total, and
// the undo log. A value over a limit is stored as unknown and not refused, so the old value cannot
// show through.
void Environment::set(std::string_view name, Value value) {
    if (changed_ != nullptr && !changed_->contains(name)) changed_->emplace(changed_->size() < max_watched ? name : "*");
    if (value.known() && (value.bytes() > max_value_ || total_ + value.bytes() > max_total_)) value = Value::unknown();
    auto it = vars_.find(name);
    // Counted before the value is moved into the map, since its items are gone from here
    // afterwards. A value that was just turned into unknown is counted as what it is now, not as
    // what was offered.
    total_ += value.bytes();
    if (it == vars_.end()) {
        // An empty `before` records that the name did not exist, so undo() erases it. Writing an
        // unset value instead would hide what the base holds. Without an open mark nothing can be
        // undone and nothing is logged.
        if (marks_ > 0) log_.push_back({std::string(name), std::nullopt, forgotten_});
        vars_.emplace(std::string(name), std::move(value));
        return;
    }
    // undo() and drop() do not adjust total_, so the value replaced here can be larger than what
    // the total still counts. The min keeps the unsigned subtraction from wrapping round to a huge
    // number.
    total_ -= std::min(total_, it->second.bytes());
    // The value it replaces is what an undo puts back.
    if (marks_ > 0) log_.push_back({it->first, std::move(it->second), forgotten_});
    it->second = std::move(value);
}

// Looks at this environment's own variables only; names that would be found through the base do
// not count.
bool Environment::holds_any(const std::set<std::string, std::less<>>& names) const {
    return std::any_of(vars_.begin(), vars_.end(), [&](const auto& var) { return names.contains(var.first); });
}

// The variables stay in the map and are only covered by the flag, so undoing this costs one log
// entry and makes them readable again. The empty name marks that entry as one that touches no
// variable.
void Environment::forget_all() {
    if (changed_ != nullptr) changed_->emplace("*");
    if (marks_ > 0) log_.push_back({std::string(), std::nullopt, forgotten_});
    forgotten_ = true;
}

// The returned position is the log's length, so marks nest like brackets. Each one must be closed
// by exactly one release() or undo(): a mark left open keeps the log growing for as long as the
// environment lives.
std::size_t Environment::mark() {
    ++marks_;
    return log_.size();
}

// Keeps the changes made since the mark. Their entries must remain while an outer mark is open,
// because that one may still be undone, so the log is emptied only when the last mark closes and
// the position itself is not needed.
void Environment::release(std::size_t mark) {
    static_cast<void>(mark);
    if (marks_ > 0) --marks_;
    if (marks_ == 0) log_.clear();
}

// Not logged, so undo() cannot bring the variable back. From here on a lookup of the name goes
// past this environment to its base, which is what a function's local needs once the function has
// ended.
void Environment::drop(std::string_view name) {
    if (const auto it = vars_.find(name); it != vars_.end()) vars_.erase(it);
}

// Works from the newest entry to the oldest, so a variable set several times ends at its earliest
// value. With a=1, a mark, a=2 and a=3, the log holds 1 and 2; the loop puts back 2 and then 1.
void Environment::undo(std::size_t mark) {
    while (log_.size() > mark) {
        Undo u = std::move(log_.back());
        log_.pop_back();
        // Each entry carries the flag as it stood before its change, so the last one popped leaves
        // the flag as it was at the mark.
        forgotten_ = u.forgotten;
        if (u.name.empty()) continue;
        if (u.before) {
            // Written straight into the map. Going through set() would log the restoration itself,
            // and might turn the old value into unknown under the total limit.
            vars_[u.name] = std::move(*u.before);
        } else {
            vars_.erase(u.name);
        }
    }
    if (marks_ > 0) --marks_;
}

// ---------------------------------------------------------------- words

bool makepkg_reads_only(std::string_view name) noexcept {
    // Both tables are built once, on the first call, and only read afterwards.
    static const text::WordTable<bool> plain = {
        "depends", "makedepends", "checkdepends", "optdepends", "provides", "conflicts", "replaces", "license",
        "arch", "groups", "backup", "options", "validpgpkeys", "pkgname", "pkgbase", "pkgdesc", "url", "noextract",
        "source", "md5sums", "sha1sums", "sha224sums", "sha256sums", "sha384sums", "sha512sums", "b2sums", "cksums"};
    // Those that also come per architecture: source_x86_64, depends_aarch64.
    static const text::WordTable<bool> per_arch = {
        "source", "depends", "makedepends", "checkdepends", "optdepends", "provides", "conflicts", "replaces",
        "md5sums", "sha1sums", "sha224sums", "sha256sums", "sha384sums", "sha512sums", "b2sums", "cksums"};
    // Every entry of both tables begins with a lower-case letter, so this turns away names like
    // CFLAGS or _pkgname before any lookup.
    if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z')) return false;
    if (plain.contains(name)) return true;
    // The first underscore is the one that counts, because an architecture may hold one itself:
    // source_x86_64 splits into source and x86_64. What follows is not checked against known
    // architectures, only that something does, so "source_" alone fails.
    const std::size_t underscore = name.find('_');
    return underscore != std::string_view::npos && underscore + 1 < name.size() &&
           per_arch.contains(name.substr(0, underscore));
}

namespace {

// Spans count from the start of the given source's own text. For nested program text that is not a
// position in the file; in_file() does that translation.
std::string_view text_of(const Source& s, Span span) { return s.text().substr(span.begin, span.size()); }

// The casts matter: the <cctype> functions are undefined for negative values, and a plain char
// from a non-ASCII byte may be negative.
bool is_name(std::string_view s) noexcept {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) != 0 || s[0] == '_')) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; });
}

std::string_view basename(std::string_view path) noexcept {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // With trailing slashes gone, "/usr/bin/" gives "bin". A path of nothing but slashes is cut
    // down to "/", and the part after that slash is empty, so callers can get an empty name back.
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether expanding the word can run code: a substitution, arithmetic (a
// variable's value is evaluated as an expression, and an array subscript is
// one), indirection, or prompt expansion.
bool runs_code(const Arena& a, const Word& w, const Source& s, int depth = 0) {
    // Nesting deeper than this is not followed, and the answer leans to true: a word wrongly said
    // to run code is handled with more care, one wrongly said not to would count as plain data.
    if (depth > 32) return true;
    for (const Part& p : a.parts_of(w)) {
        switch (p.kind) {
            case PartKind::Literal: continue;
            case PartKind::Command:
            case PartKind::Backtick:
            case PartKind::ProcessIn:
            case PartKind::ProcessOut:
            case PartKind::Arithmetic: return true;
            case PartKind::Parameter: break;
        }
        // A parameter part without its record cannot be looked into, so it counts as running code.
        if (p.param == none) return true;
        const Param& param = a.params[p.param];
        if (param.indirect || param.op == ParamOp::Substring || (param.op == ParamOp::Transform && param.transform == 'P')) {
            return true;
        }
        if (param.subscript != none) {
            const Word& sub = a.words[param.subscript];
            const auto ps = a.parts_of(sub);
            // Only @, * or plain digits are harmless as a subscript. ${a[2]} passes, while ${a[i]}
            // does not, since i is evaluated as arithmetic and its value may hold a substitution
            // of its own.
            const bool simple = ps.size() == 1 && ps[0].kind == PartKind::Literal && [&] {
                const std::string_view t = text_of(s, ps[0].body);
                return t == "@" || t == "*" || std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
            }();
            if (!simple) return true;
        }
        // The operand may hold code that the outer expansion does not show, as in ${x:-$(cmd)}, so
        // both operands are searched the same way.
        for (const std::uint32_t operand : {param.operand, param.second}) {
            if (operand != none && runs_code(a, a.words[operand], s, depth + 1)) return true;
        }
    }
    return false;
}

// Tells how a word was spelled, from its syntax alone. curl is Plain, 'curl' is Quoted, cu'rl' has
// two parts and is Pieced, and cu$x is Expanded. The test for expansions comes first, so a word
// that mixes pieces and expansions is Expanded. A word with no parts counts as Quoted.
Shape literal_shape(const Arena& a, const Word& w, const Source& s) {
    const auto ps = a.parts_of(w);
    if (ps.empty()) return Shape::Quoted;
    for (const Part& p : ps) {
        if (p.kind != PartKind::Literal) return Shape::Expanded;
    }
    if (ps.size() > 1 || ps[0].irregular) return Shape::Pieced;
    if (ps[0].quoting == Quoting::None) return Shape::Plain;
    // $'curl' says the same as 'curl' and stays Quoted. A backslash inside it may spell a byte in
    // another way, which puts it with the pieced words.
    if (ps[0].quoting == Quoting::AnsiC && text_of(s, ps[0].body).find('\\') != std::string_view::npos) {
        return Shape::Pieced;
    }
    return Shape::Quoted;
}

// A glob character of an unquoted literal.
bool holds_glob(std::string_view text) noexcept {
    static constexpr ByteSet glob("*?[");
    return glob.any_in(text);
}

}  // namespace

// ---------------------------------------------------------------- resolving

// One command's words being resolved; its storage is kept from command to
// command so that resolving allocates little.
struct Walker::Resolving {
    // A piece on its way to a field, with the marks that braces() and fields() need. The marks end
    // there: only the Piece is stored for the Step.
    struct Raw {
        Piece piece{};
        bool split = false;  // an unquoted expansion's value: subject to field splitting
        bool brace = false;  // an unquoted literal: may hold brace syntax
        bool field_break = false;  // between the elements of "${a[@]}"
    };
    // Names its pieces by index and count, because `pieces` may move its storage while further
    // words are resolved. finish() turns the indices into spans.
    struct FieldAt {
        std::size_t first = 0;
        std::size_t count = 0;
        Span origin;
        Shape shape = Shape::Plain;
        bool known = true;
        bool glob = false;
        bool runs_code = false;
        bool truncated = false;
        std::string_view text{};
    };
    // first_field and fields give a range in `fields`: one entry for a scalar, any number for an
    // array, and none for an assignment with no value.
    struct AssignmentAt {
        const Assignment* syntax;
        std::string_view name;
        std::size_t first_field;
        std::size_t fields;
        bool data;
    };
    struct RedirectAt {
        const Redirect* syntax;
        std::size_t field;  // or none
    };

    // Each string sits behind a pointer so that growing the vector does not move it. A short
    // string holds its bytes inside the object itself, and a view of it would dangle if the object
    // moved.
    std::vector<std::unique_ptr<std::string>> strings;
    // Slots below this number are in use by the current command. Those above keep their capacity
    // and are overwritten as they are needed.
    std::size_t strings_used = 0;
    std::vector<Piece> pieces;
    std::vector<FieldAt> fields;
    // Indices of the fields that are the command's words. They need a list of their own because
    // `fields` also holds the values of assignments and the targets of redirections.
    std::vector<std::size_t> words;
    std::vector<AssignmentAt> assignments;
    std::vector<RedirectAt> redirects;
    std::vector<Raw> raw;
    std::vector<Raw> joined;
    std::string text;
    std::vector<Field> out_fields;
    std::vector<Field> out_words;
    std::vector<ResolvedAssignment> out_assignments;
    std::vector<ResolvedRedirect> out_redirects;

    // This count starts again with every command, whereas walk_bytes runs on through the whole
    // walk and clear() leaves it alone.
    std::size_t command_bytes = 0;
    std::size_t walk_bytes = 0;
    std::size_t walk_budget = 0;

    // Whether values of `size` bytes may be expanded once more.
    bool afford(std::size_t size, const ModelLimits& limits) {
        // Once either budget is spent only values of up to short_value_bytes still expand, and
        // those are charged all the same. A refused value is not charged, so a smaller one after
        // it may still fit.
        const bool within = command_bytes + size <= limits.max_command_bytes && walk_bytes + size <= walk_budget;
        if (!within && size > limits.short_value_bytes) return false;
        command_bytes += size;
        walk_bytes += size;
        return true;
    }

    // Makes every view handed out by keep(), and every span over `pieces`, invalid. raw, joined,
    // text and the out_ vectors are not touched here, since the code that fills them clears them
    // first.
    void clear() {
        command_bytes = 0;
        strings_used = 0;
        pieces.clear();
        fields.clear();
        words.clear();
        assignments.clear();
        redirects.clear();
    }
    // Copies into the next free slot and returns a view of it. The view holds until clear() makes
    // the slot available again, which is at the start of the next command or here-document body.
    std::string_view keep(std::string_view s) {
        if (strings_used == strings.size()) strings.push_back(std::make_unique<std::string>());
        std::string& slot = *strings[strings_used++];
        slot.assign(s);
        return slot;
    }
    // Takes over the storage of a string that was built for the purpose, so a decoded literal is
    // not copied a second time.
    std::string_view keep(std::string&& s) {
        if (strings_used == strings.size()) strings.push_back(std::make_unique<std::string>());
        std::string& slot = *strings[strings_used++];
        slot = std::move(s);
        return slot;
    }
    // For the spares of the walks on this thread.
    void reset() noexcept {
        // clear() alone would leave the walk's counters and the scratch vectors as they were; a
        // walk that takes this storage over must start without them. The capacities stay.
        clear();
        walk_bytes = walk_budget = 0;
        raw.clear();
        joined.clear();
        text.clear();
        out_fields.clear();
        out_words.clear();
        out_assignments.clear();
        out_redirects.clear();
    }
    // Adds up capacities and not sizes: a cleared vector or string still holds on to its memory,
    // and that is what a spare costs.
    std::size_t retained() const noexcept {
        std::size_t bytes = storage_of(strings) + storage_of(pieces) + storage_of(fields) + storage_of(words) +
                            storage_of(assignments) + storage_of(redirects) + storage_of(raw) + storage_of(joined) +
                            text.capacity() + storage_of(out_fields) + storage_of(out_words) +
                            storage_of(out_assignments) + storage_of(out_redirects);
        for (const auto& s : strings) bytes += s->capacity();
        return bytes;
    }
    // Meaningful only after finish() has filled out_fields, and only until it runs again.
    std::span<const Field> spans(std::size_t first, std::size_t count) const {
        return {out_fields.data() + first, count};
    }
    // Turns the fields' indices into spans, once no more pieces are added.
    void finish() {
        // Must come after the last word of the command. A piece added later could make `pieces`
        // reallocate and leave every span made here pointing at freed memory.
        out_fields.clear();
        for (const FieldAt& f : fields) {
            out_fields.push_back({.pieces = {pieces.data() + f.first, f.count},
                                  .text = f.text,
                                  .origin = f.origin,
                                  .shape = f.shape,
                                  .known = f.known,
                                  .glob = f.glob,
                                  .runs_code = f.runs_code,
                                  .truncated = f.truncated});
        }
    }
};

namespace {

// Value and Single take the same path through Resolver::word(); only Argument lets one word become
// no field or several.
enum class WordMode : std::uint8_t {
    Argument,  // brace expansion, field splitting, globs
    Value,     // an assignment's value: one field, nothing split
    Single,    // a [[ ]] or case word, a redirection's target: one field
};

// Resolves the words of one command against an environment.
class Resolver : public ArithmeticScope {
public:
    // Keeps references to all it is given, so it must not outlive the command. One is made for
    // each command, which also means that the cached IFS and the brace mark start afresh. The
    // environment is not const because ${x:=word} assigns while the words are being resolved.
    Resolver(Walker::Resolving& r, Environment& env, const ModelLimits& limits, const Source& source,
             const Arena& arena)
        : r_(r), env_(env), limits_(limits), src_(source), arena_(arena) {}

    // Appends the fields of `w`; returns how many.
    std::size_t word(const Word& w, WordMode mode);

    // How arithmetic sees the variables. An unset name gives an empty text and an array gives its
    // first element, as $a does. nullopt is kept for values that are not known and is not to be
    // confused with empty.
    std::optional<std::string> variable(std::string_view name) const override {
        const Value& v = env_.get(name);
        if (!v.known()) return std::nullopt;
        if (v.state == Value::State::Unset || v.items.empty()) return std::string();
        return v.items.front();
    }

private:
    using Raw = Walker::Resolving::Raw;

    // What a parameter expands to; the texts lie in the environment or were
    // kept for the command, so they hold only until the next change.
    struct Expansion {
        // When this is false, `items` may still carry one text: the word of ${X:-word}, as a guess
        // at what runs if X is not set. A caller must not treat that text as the value.
        bool known = false;
        bool many = false;  // separate fields, as "${a[@]}" gives
        std::vector<std::string_view> items{};
    };

    // at_start tells whether the first part opens the word, the one place where a leading ~ means
    // a home directory.
    void parts(const Word& w, bool quoted_context, std::vector<Raw>& out, bool at_start);
    void part(const Part& p, std::vector<Raw>& out, bool at_start);
    Expansion parameter(const Param& p, bool quoted);
    // `whole` is set for the subscripts @ and *, so that operations see all elements. `many` keeps
    // the elements apart as separate fields. `first_only` is for a plain $a, which reads just the
    // first element of an array.
    Expansion operate(const Param& p, const Value& value, bool whole, bool many, bool first_only);
    Expansion operate_on(const Param& p, std::vector<std::string_view> items, bool unset, bool whole, bool many);
    // A word resolved to one text; nullopt when not known.
    std::optional<std::string> text_of_word(std::uint32_t w);
    std::optional<Pattern> pattern_of_word(std::uint32_t w);
    std::optional<std::int64_t> arithmetic_of_word(std::uint32_t w);
    void spelling(const Part& p, std::vector<Raw>& out, PieceKind kind);
    // The words a brace expansion makes; none where they would be more than
    // are kept.
    std::vector<std::vector<Raw>> braces(const std::vector<Raw>& raw);
    std::size_t fields(const std::vector<Raw>& raw, const Word& w, WordMode mode, Shape shape, bool code);
    std::string_view keep(std::string_view s) { return r_.keep(s); }
    Span origin(Span span) const { return src_.in_file(span); }
    std::string_view ifs();

    Walker::Resolving& r_;
    Environment& env_;
    const ModelLimits& limits_;
    const Source& src_;
    const Arena& arena_;
    // Counts nested calls of text_of_word() and pattern_of_word() together, since operands may
    // hold parameters with operands of their own.
    int depth_ = 0;
    std::optional<std::string_view> ifs_;  // looked up once a value is split
    bool renamed_ = false;                 // a brace right after a $name
};

// Puts the source text of an expansion in place of its unknown result. The split mark has no
// effect on it, because fields() splits only pieces of kind Value: $(cmd a b) stays one piece.
void Resolver::spelling(const Part& p, std::vector<Raw>& out, PieceKind kind) {
    out.push_back({.piece = {.text = text_of(src_, p.span),
                             .origin = origin(p.span),
                             .kind = kind,
                             .quoted = p.quoting != Quoting::None,
                             .substitution = p.substitution},
                   .split = p.quoting == Quoting::None});
}

void Resolver::parts(const Word& w, bool quoted_context, std::vector<Raw>& out, bool at_start) {
    bool first = at_start;
    const Part* before = nullptr;
    for (const Part& p : arena_.parts_of(w)) {
        // bash expands braces in the text before it reads the names in it:
        // $y{a,b} is $ya $yb. The model does not rename; it leaves it unknown.
        if (before != nullptr && before->kind == PartKind::Parameter && before->quoting == Quoting::None &&
            before->param != none && !arena_.params[before->param].braced && p.kind == PartKind::Literal &&
            p.quoting == Quoting::None && text_of(src_, p.body).starts_with('{')) {
            // Only noted here. word() acts on it when it finds brace syntax in the finished
            // pieces, and then gives up the whole word as unknown.
            renamed_ = true;
        }
        before = &p;
        if (quoted_context && p.quoting == Quoting::None) {
            Part q = p;
            q.quoting = Quoting::Double;
            part(q, out, false);
        } else {
            part(p, out, first);
        }
        first = false;
    }
}

void Resolver::part(const Part& p, std::vector<Raw>& out, bool at_start) {
    switch (p.kind) {
        case PartKind::Literal: {
            std::string_view text = text_of(src_, p.body);
            // Text whose bytes stand for themselves is used as a view of the source. The rest,
            // such as an irregular literal or a $'…' that contains a backslash, is decoded first
            // and the result kept for the command.
            const bool plain_copy = !p.irregular && (p.quoting == Quoting::None || p.quoting == Quoting::Single ||
                                                     p.quoting == Quoting::Double || p.quoting == Quoting::Raw ||
                                                     p.quoting == Quoting::Heredoc ||
                                                     (p.quoting == Quoting::AnsiC && text.find('\\') == std::string_view::npos));
            if (!plain_copy) {
                std::string decoded;
                append_literal(decoded, src_.text(), p);
                text = r_.keep(std::move(decoded));
            }
            const bool unquoted = p.quoting == Quoting::None;
            if (unquoted && at_start && text.starts_with('~')) {
                // ~ and ~user: the home directory, which the model does not know.
                const std::size_t end = std::min(text.find('/'), text.size());
                // ~/bin becomes an unknown piece "~" followed by the literal "/bin", so the last
                // path component can still be read although the directory is not known. A bare ~
                // or ~user leaves nothing after it.
                out.push_back({.piece = {.text = text.substr(0, end), .origin = origin(p.span), .kind = PieceKind::Unknown}});
                text.remove_prefix(end);
                if (text.empty()) return;
            }
            // A verbatim copy stands for its bytes one for one.
            const Span from = text.data() == src_.text().data() + p.body.begin + (text_of(src_, p.body).size() - text.size())
                                  ? Span{p.body.end - static_cast<Offset>(text.size()), p.body.end}
                                  : p.span;
            // If the text still points into the source, its origin is cut to just those bytes, so
            // in ~/bin the literal maps to "/bin" alone. Decoded text has no such match and takes
            // the span of the whole part.
            out.push_back({.piece = {.text = text, .origin = origin(from), .kind = PieceKind::Literal, .quoted = !unquoted},
                           .brace = unquoted});
            return;
        }
        case PartKind::Parameter: {
            const bool quoted = p.quoting != Quoting::None;
            const Expansion e = p.param == none ? Expansion{} : parameter(arena_.params[p.param], quoted);
            if (!e.known) {
                // The kind tells later code what the text is: Unknown holds the spelling, Default
                // holds the guessed word instead. Both make the field unknown, but command() still
                // takes a program name from a Default piece.
                spelling(p, out, e.items.empty() ? PieceKind::Unknown : PieceKind::Default);
                if (!e.items.empty()) out.back().piece.text = e.items.front();
                return;
            }
            std::size_t size = 0;
            for (const std::string_view item : e.items) size += item.size();
            // Charged before anything is copied. A run of assignments like a=$a$a doubles the
            // value each time, and without this check a few dozen short lines could use up all
            // memory.
            if (!r_.afford(size, limits_)) {
                spelling(p, out, PieceKind::Unknown);
                return;
            }
            const bool from_data = p.param != none && makepkg_reads_only(text_of(src_, arena_.params[p.param].name));
            for (std::size_t i = 0; i < e.items.size(); ++i) {
                if (i > 0) {
                    if (e.many) {
                        // Ends one field and begins the next when fields() meets it. For "${a[@]}"
                        // with the elements x and y the output is x, a break, y, and so two
                        // fields.
                        out.push_back({.field_break = true});
                    } else {
                        // "${a[*]}" and $* join with a blank (the first byte of IFS).
                        out.push_back({.piece = {.text = " ", .origin = origin(p.span), .kind = PieceKind::Value,
                                                 .quoted = quoted},
                                       .split = !quoted});
                    }
                }
                // Copied, because the item may be a view into the environment, and a ${x:=word}
                // further on in the same command can replace the value it points to.
                out.push_back({.piece = {.text = keep(e.items[i]), .origin = origin(p.span), .kind = PieceKind::Value,
                                         .quoted = quoted, .from_data = from_data},
                               .split = !quoted});
            }
            return;
        }
        case PartKind::Arithmetic: {
            const auto value = p.param == none ? std::nullopt : arithmetic_of_word(arena_.params[p.param].operand);
            if (!value) {
                spelling(p, out, PieceKind::Unknown);
                return;
            }
            // The longest 64-bit signed number, -9223372036854775808, takes 20 characters, so
            // to_chars() cannot run out of room here.
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, *value).ptr;
            out.push_back({.piece = {.text = keep({digits, static_cast<std::size_t>(end - digits)}),
                                     .origin = origin(p.span),
                                     .kind = PieceKind::Value,
                                     .quoted = p.quoting != Quoting::None},
                           .split = p.quoting == Quoting::None});
            return;
        }
        case PartKind::Command:
        case PartKind::Backtick:
        case PartKind::ProcessIn:
        // What a substitution prints is not modelled. The piece keeps its spelling and the number
        // of the substitution, by which runs_written() can find text that was echoed inside it.
        case PartKind::ProcessOut: spelling(p, out, PieceKind::Substitution); return;
    }
}

// No word at all gives an empty text, which is the operand of ${x:-}. nullopt means that some
// piece is not known, or that the nesting is too deep.
std::optional<std::string> Resolver::text_of_word(std::uint32_t w) {
    if (w == none) return std::string();
    // Sixteen levels are read and the seventeenth makes the value unknown. Each path lowers the
    // counter again, so one deep operand does not spoil the next.
    if (++depth_ > 16) {
        --depth_;
        return std::nullopt;
    }
    std::vector<Raw> raw;
    parts(arena_.words[w], false, raw, true);
    --depth_;
    std::string out;
    for (const Raw& x : raw) {
        if (x.field_break) {
            out += ' ';
            continue;
        }
        // A Default piece fails here as well: a guess must not be built into a value that then
        // counts as known.
        if (x.piece.kind != PieceKind::Literal && x.piece.kind != PieceKind::Value) return std::nullopt;
        out += x.piece.text;
    }
    return out;
}

// Unlike text_of_word() this keeps, for each stretch of text, whether it was quoted, because the *
// in ${x#"*"} is a plain character and the one in ${x#*} is not. The word does not count as a
// start, so a ~ in it stays as written.
std::optional<Pattern> Resolver::pattern_of_word(std::uint32_t w) {
    Pattern pattern;
    if (w == none) return pattern;
    if (++depth_ > 16) {
        --depth_;
        return std::nullopt;
    }
    std::vector<Raw> raw;
    parts(arena_.words[w], false, raw, false);
    --depth_;
    for (const Raw& x : raw) {
        if (x.piece.kind != PieceKind::Literal && x.piece.kind != PieceKind::Value) return std::nullopt;
        pattern.append(x.piece.text, x.piece.quoted);
    }
    return pattern;
}

// Two steps, as in bash: the expansions in the text first, then the expression. In $(($n+k)) the
// value of n is put in by the first step, and k is looked up through variable() by the second.
std::optional<std::int64_t> Resolver::arithmetic_of_word(std::uint32_t w) {
    const auto text = text_of_word(w);
    if (!text) return std::nullopt;
    return evaluate(*text, *this);
}

Resolver::Expansion Resolver::parameter(const Param& p, bool quoted) {
    const std::string_view name = text_of(src_, p.name);
    if (name.empty()) return {};
    if (name == "@" || name == "*" || name == "#" || name == "?" || name == "-" || name == "$" || name == "!" ||
        std::isdigit(static_cast<unsigned char>(name[0])) != 0) {
        return {};  // the shell's own, or the arguments of the call
    }
    const Value* value = &env_.get(name);
    // For ${!x} the value of x is the name of the variable to read. If x is unknown, has no items,
    // or does not hold a valid name, there is nothing to follow and the result is unknown.
    if (p.indirect && p.op != ParamOp::Names) {
        if (!value->known() || value->items.empty() || !is_name(value->items.front())) return {};
        value = &env_.get(value->items.front());
    }
    if (!value->known()) {
        // ${X:-word} where X comes from outside: what runs wherever the
        // environment does not set X. The piece stays unknown.
        if ((p.op == ParamOp::Default || p.op == ParamOp::Assign) && p.subscript == none) {
            if (auto guess = text_of_word(p.operand)) return {.known = false, .items = {keep(*guess)}};
        }
        return {};
    }
    if (p.subscript == none) return operate(p, *value, false, false, true);  // $a is ${a[0]}
    const auto sub = text_of_word(p.subscript);
    if (!sub) return {};
    // Only the quoted "${a[@]}" keeps its elements apart. The other forms are joined with blanks,
    // and when unquoted they are split again later by fields().
    if (*sub == "@" || *sub == "*") return operate(p, *value, true, quoted && *sub == "@", false);
    const auto index = evaluate(*sub, *this);
    if (!index) return {};
    std::int64_t i = *index;
    const auto n = static_cast<std::int64_t>(value->state == Value::State::Unset ? 0 : value->items.size());
    // A negative subscript counts from the end: with three elements, -1 becomes 2. One that is
    // still out of range reads as unset and not as unknown, so that ${a[9]:-x} gives x.
    if (i < 0) i += n;
    if (i < 0 || i >= n) return operate(p, unset_value, false, false, true);
    return operate_on(p, {keep(value->items[static_cast<std::size_t>(i)])}, false, false, false);
}

Resolver::Expansion Resolver::operate(const Param& p, const Value& value, bool whole, bool many, bool first_only) {
    const bool unset = value.state == Value::State::Unset;
    std::vector<std::string_view> items;
    if (!unset) {
        for (const std::string& item : value.items) {
            // These are views into the environment's own strings, so they hold only as long as
            // nothing sets the variable.
            items.push_back(item);
            if (first_only) break;
        }
    }
    return operate_on(p, std::move(items), unset, whole, many);
}

// The operation of `p` on the items of a value (views that hold while the
// command is resolved).
Resolver::Expansion Resolver::operate_on(const Param& p, std::vector<std::string_view> items, bool unset, bool whole,
                                         bool many) {
    Expansion e{.known = true, .many = many};
    // Tells an empty value from an unset one, which is the difference between ${x:-w} and ${x-w}.
    // An array with no elements counts as null too.
    const bool null = items.empty() || (items.size() == 1 && items[0].empty());
    // Applies an operation to each item and keeps the results for the command. One item that
    // cannot be worked out makes the whole expansion unknown, as a list with a gap would mislead.
    const auto each = [&](auto&& f) -> Expansion {
        for (std::string_view& item : items) {
            auto changed = f(item);
            if (!changed) return {};
            item = keep(*changed);
        }
        // A scalar that is unset still expands to one empty text. For @ and * an empty list must
        // stay empty, since "${a[@]}" of an empty array makes no field at all.
        if (items.empty() && !whole) items.emplace_back();
        e.items = std::move(items);
        return e;
    };
    switch (p.op) {
        case ParamOp::None:
            if (items.empty() && !whole) items.emplace_back();
            e.items = std::move(items);
            return e;
        case ParamOp::Length: {
            // With @ or * this is the number of elements, otherwise the length of the one value in
            // characters. The result is one number, so `many` is switched off again.
            const std::size_t n = whole ? items.size() : (items.empty() ? 0 : characters(items.front()));
            e.items = {keep(std::to_string(n))};
            e.many = false;
            return e;
        }
        case ParamOp::Default:
        case ParamOp::Assign:
        case ParamOp::Error:
        case ParamOp::Alternative: {
            // With x set but empty, ${x-w} gives the empty value and ${x:-w} gives w; the colon is
            // what makes an empty value count as missing.
            const bool missing = unset || (p.colon && null);
            // This form works the other way round: ${x+w} goes on to the operand when there is a
            // value, while its siblings do so when there is none.
            if (p.op == ParamOp::Alternative) {
                if (missing) {
                    e.items = {std::string()};
                    return e;
                }
            } else if (!missing) {
                if (items.empty()) items.emplace_back();
                e.items = std::move(items);
                return e;
            }
            if (p.op == ParamOp::Error) return {};  // the shell stops there
            auto operand = text_of_word(p.operand);
            if (!operand) return {};
            e.items = {keep(*operand)};
            e.many = false;
            // The assignment takes effect at once, so later words of the same command already see
            // it, as in bash. With a subscript nothing is stored.
            if (p.op == ParamOp::Assign && p.subscript == none) env_.set(text_of(src_, p.name), Value::scalar(*operand));
            return e;
        }
        case ParamOp::RemovePrefix:
        case ParamOp::RemoveLongPrefix:
        case ParamOp::RemoveSuffix:
        case ParamOp::RemoveLongSuffix: {
            const auto pattern = pattern_of_word(p.operand);
            if (!pattern) return {};
            const Affix affix = p.op == ParamOp::RemovePrefix       ? Affix::ShortPrefix
                                : p.op == ParamOp::RemoveLongPrefix ? Affix::LongPrefix
                                : p.op == ParamOp::RemoveSuffix     ? Affix::ShortSuffix
                                                                    : Affix::LongSuffix;
            return each([&](std::string_view item) { return remove_affix(item, *pattern, affix); });
        }
        case ParamOp::Replace:
        case ParamOp::ReplaceAll:
        case ParamOp::ReplacePrefix:
        case ParamOp::ReplaceSuffix: {
            const auto pattern = pattern_of_word(p.operand);
            // The replacement is read like a pattern because replace() is also told which of its
            // bytes were quoted; a plain text would lose that.
            const auto replacement = pattern_of_word(p.second);
            if (!pattern || !replacement) return {};
            const Replace how = p.op == ParamOp::Replace        ? Replace::First
                                : p.op == ParamOp::ReplaceAll   ? Replace::All
                                : p.op == ParamOp::ReplacePrefix ? Replace::Prefix
                                                                : Replace::Suffix;
            return each([&](std::string_view item) {
                return replace(item, *pattern, replacement->text, replacement->quoted, how);
            });
        }
        case ParamOp::UpperFirst:
        case ParamOp::UpperAll:
        case ParamOp::LowerFirst:
        case ParamOp::LowerAll:
        case ParamOp::ToggleFirst:
        case ParamOp::ToggleAll: {
            // Missing, empty and ? all let any character change, so change_case() can treat them
            // alike. Any other pattern would pick out certain characters, and the result is left
            // unknown.
            if (p.operand != none) {
                const auto pattern = text_of_word(p.operand);
                if (!pattern || (!pattern->empty() && *pattern != "?")) return {};
            }
            return each([&](std::string_view item) { return std::optional(change_case(item, p.op)); });
        }
        case ParamOp::Substring: {
            const auto offset = arithmetic_of_word(p.operand);
            if (!offset) return {};
            std::optional<std::int64_t> length;
            if (p.second != none) {
                length = arithmetic_of_word(p.second);
                if (!length) return {};
            }
            // For @ and * the numbers count elements, not characters. With four elements, an
            // offset of 1 and a length of 2 give o = 1 and end = min(4, 3) = 3, so the second and
            // third are kept. An offset of -1 becomes 3 and keeps the last.
            if (whole) {
                std::int64_t o = *offset;
                const auto n = static_cast<std::int64_t>(items.size());
                if (o < 0) o += n;
                o = std::clamp<std::int64_t>(o, 0, n);
                std::int64_t end = length ? (*length < 0 ? n + *length : std::min(n, o + *length)) : n;
                // Stops the range from running backwards, which would be undefined for the
                // iterators below. An end before the start yields no elements.
                end = std::max(end, o);
                e.items.assign(items.begin() + o, items.begin() + end);
                return e;
            }
            return each([&](std::string_view item) { return substring(item, *offset, length); });
        }
        case ParamOp::Transform:
            switch (p.transform) {
                case 'U': return each([](std::string_view item) { return std::optional(change_case(item, ParamOp::UpperAll)); });
                case 'u': return each([](std::string_view item) { return std::optional(change_case(item, ParamOp::UpperFirst)); });
                case 'L': return each([](std::string_view item) { return std::optional(change_case(item, ParamOp::LowerAll)); });
                case 'E':
                    return each([](std::string_view item) {
                        // The escapes of $'…', applied to the value.
                        std::string out;
                        // append_literal() reads a part out of a source text. Here the item itself
                        // plays the source, so the body runs from 0 to its length.
                        const Part part{.quoting = Quoting::AnsiC, .body = {0, static_cast<Offset>(item.size())}};
                        append_literal(out, item, part);
                        return std::optional(out);
                    });
                default: return {};
            }
        case ParamOp::Names: return {};
    }
    return {};
}

// Brace expansion over the pieces: only unquoted literal text holds its
// syntax, so a brace that a quote or an expansion produced is text.
std::vector<std::vector<Resolver::Raw>> Resolver::braces(const std::vector<Raw>& raw) {
    // Either one character of unquoted literal text, or a whole piece that braces cannot look
    // into. `raw` leads back to the piece it came from, whose origin and marks the result takes
    // over.
    struct Unit {
        char c;
        bool syntax;
        std::size_t raw;
    };
    bool any = false;
    for (const Raw& x : raw) any = any || (x.brace && x.piece.text.find('{') != std::string_view::npos);
    if (!any) return {raw};
    std::vector<Unit> units;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i].brace) {
            // Taken apart by character so that one brace pair can span several pieces. In {a,"b"}
            // the braces and the comma are unquoted text while the quoted b travels between them
            // as a single unit.
            for (const char c : raw[i].piece.text) units.push_back({c, true, i});
        } else {
            units.push_back({0, false, i});
        }
    }
    std::vector<std::vector<Unit>> done;
    std::vector<std::vector<Unit>> todo{units};
    // Counts rounds, not results. A round that expands a brace adds nothing to `done`, so the
    // limit on words alone would not stop a long series of nested braces.
    std::size_t budget = limits_.max_brace_words * 4;
    while (!todo.empty()) {
        // More words than are kept: none of them is known (c{u,u,…}rl is
        // curl as often as bash likes, never the literal with its braces).
        if (budget-- == 0 || done.size() >= limits_.max_brace_words) return {};
        // The newest entry is taken first. Alternatives are pushed in reverse further down, so
        // they come off left to right, and a{b,c} yields ab before ac.
        std::vector<Unit> u = std::move(todo.back());
        todo.pop_back();
        // The first { with a matching } and a , at its own level.
        bool expanded = false;
        for (std::size_t open = 0; open < u.size() && !expanded; ++open) {
            if (!u[open].syntax || u[open].c != '{') continue;
            int depth = 0;
            std::vector<std::size_t> commas;
            std::size_t close = 0;
            for (std::size_t j = open; j < u.size(); ++j) {
                // Quoted text and expansions are stepped over whole: a brace or comma inside them
                // does not count.
                if (!u[j].syntax) continue;
                if (u[j].c == '{') ++depth;
                if (u[j].c == '}' && --depth == 0) {
                    close = j;
                    break;
                }
                // Only commas at the outer level divide this pair. In {a,{b,c}} the inner comma
                // waits for a later round, when {b,c} stands by itself.
                if (u[j].c == ',' && depth == 1) commas.push_back(j);
            }
            // Zero can stand for "no closing brace", since a match always lies after the opening
            // one and so at 1 or later. A pair without a comma of its own, such as {a}, stays as
            // text and the search goes on with the next brace.
            if (close == 0 || commas.empty()) continue;
            std::vector<std::vector<Unit>> alternatives;
            std::size_t from = open + 1;
            commas.push_back(close);
            // For x{a,b}y the brace is at 1, the comma at 3 and the closing brace at 5. The first
            // turn joins x, unit 2 and y into xay; the second starts from 4 and makes xby. Adding
            // `close` to the list lets the last alternative end like the others.
            for (const std::size_t comma : commas) {
                std::vector<Unit> alt(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(open));
                alt.insert(alt.end(), u.begin() + static_cast<std::ptrdiff_t>(from),
                           u.begin() + static_cast<std::ptrdiff_t>(comma));
                alt.insert(alt.end(), u.begin() + static_cast<std::ptrdiff_t>(close) + 1, u.end());
                alternatives.push_back(std::move(alt));
                from = comma + 1;
            }
            for (auto it = alternatives.rbegin(); it != alternatives.rend(); ++it) todo.push_back(std::move(*it));
            expanded = true;
        }
        if (!expanded) done.push_back(std::move(u));
    }
    std::vector<std::vector<Raw>> out;
    for (const std::vector<Unit>& u : done) {
        std::vector<Raw> pieces;
        std::string run;
        std::size_t run_raw = 0;
        // Puts neighbouring characters back together into one piece, which inherits the origin and
        // marks of the piece they came from. The text is new, so it is kept for the command.
        const auto flush = [&] {
            if (run.empty()) return;
            Raw piece = raw[run_raw];
            piece.piece.text = keep(run);
            pieces.push_back(piece);
            run.clear();
        };
        for (const Unit& unit : u) {
            if (!unit.syntax) {
                flush();
                pieces.push_back(raw[unit.raw]);
                continue;
            }
            // Characters from different pieces must not be merged, as each piece has an origin of
            // its own.
            if (!run.empty() && unit.raw != run_raw) flush();
            run_raw = unit.raw;
            run += unit.c;
        }
        flush();
        out.push_back(std::move(pieces));
    }
    return out;
}

std::string_view Resolver::ifs() {
    // Looked up once per command, and only if a value has to be split. An IFS that is unset or
    // unknown, which includes one the file does not mention, counts as blank, tab and newline. One
    // set to an empty string is respected and splits nothing.
    if (!ifs_) {
        const Value& v = env_.get("IFS");
        ifs_ = v.state == Value::State::Known && !v.items.empty() ? keep(v.items.front()) : " \t\n";
    }
    return *ifs_;
}

// Turns raw pieces into finished fields. `first` is where the pieces of the field being built
// begin, and `started` says that this field exists even if it has no pieces yet, which is how an
// empty field differs from none.
std::size_t Resolver::fields(const std::vector<Raw>& raw, const Word& w, WordMode mode, Shape shape, bool code) {
    std::size_t made = 0;
    std::size_t first = r_.pieces.size();
    bool started = false;
    const auto finish = [&] {
        // Two cases drop the pieces gathered so far: nothing started a field, for example an empty
        // unquoted literal, or the command already has as many fields as are kept. Resizing keeps
        // `pieces` free of entries that no field owns.
        if (!started || r_.fields.size() >= limits_.max_fields) {
            r_.pieces.resize(first);
            started = false;
            return;
        }
        Walker::Resolving::FieldAt f{.first = first, .count = r_.pieces.size() - first, .origin = origin(w.span),
                                     .shape = shape, .runs_code = code};
        std::string& text = r_.text;
        text.clear();
        for (std::size_t i = f.first; i < f.first + f.count; ++i) {
            const Piece& piece = r_.pieces[i];
            if (f.count > 1) text += piece.text;
            // One such piece makes the whole field unknown. Its text is still put together,
            // spellings included, so that readers can use the parts that are certain.
            if (piece.kind == PieceKind::Unknown || piece.kind == PieceKind::Substitution ||
                piece.kind == PieceKind::Default) {
                f.known = false;
            }
            // Only a glob character that the source itself writes unquoted sets this; one that
            // arrives through a variable does not.
            if (piece.kind == PieceKind::Literal && !piece.quoted && holds_glob(piece.text)) f.glob = true;
        }
        if (!f.known && shape != Shape::Unknown) f.shape = Shape::Unknown;
        // A field of one piece borrows that piece's text. Only a joined text needs a copy, because
        // r_.text is overwritten by the next field.
        f.text = f.count == 1 ? r_.pieces[f.first].text : keep(text);
        r_.fields.push_back(f);
        ++made;
        first = r_.pieces.size();
        started = false;
    };
    std::string_view separators;
    const auto is_ifs = [&](char c) { return separators.find(c) != std::string_view::npos; };
    for (const Raw& x : raw) {
        if (x.field_break) {
            // Set before and after, since both sides of a break are real fields even if they are
            // empty. x"${a[@]}"y with the elements 1 and 2 gives x1 and 2y: the x joins the first
            // element and the y the last.
            started = true;
            finish();
            started = true;
            continue;
        }
        if (!x.split || mode != WordMode::Argument || x.piece.kind != PieceKind::Value) {
            r_.pieces.push_back(x.piece);
            // "" starts a field though it has no text, and so does anything expanded. An empty
            // unquoted literal does not.
            started = started || x.piece.quoted || !x.piece.text.empty() || x.piece.kind != PieceKind::Literal;
            continue;
        }
        // An unquoted value: split at IFS, as bash does.
        separators = ifs();
        const std::string_view v = x.piece.text;
        std::size_t i = 0;
        while (i < v.size()) {
            if (is_ifs(v[i])) {
                // Runs of blanks only separate, so " a  b " gives a and b. Any other separator
                // ends a field even if it is empty: with IFS set to a colon, a::b gives a, an
                // empty field and b. An empty value never enters the loop, so an unquoted $x that
                // is empty vanishes.
                const bool white = v[i] == ' ' || v[i] == '\t' || v[i] == '\n';
                if (!white) {
                    started = true;
                    finish();
                } else if (started) {
                    finish();
                }
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < v.size() && !is_ifs(v[j])) ++j;
            // Each chunk keeps the origin of the whole expansion, as a part of a value has no
            // place of its own in the source.
            Piece chunk = x.piece;
            chunk.text = v.substr(i, j - i);
            r_.pieces.push_back(chunk);
            started = true;
            i = j;
        }
    }
    finish();
    return made;
}

// Can return 0, either because the word expanded to nothing or because max_fields is reached, so a
// caller must not take for granted that a field was added.
std::size_t Resolver::word(const Word& w, WordMode mode) {
    // Most words are one literal run, written plainly or in quotes: their
    // field is their text, with nothing to expand, split or glob.
    if (w.parts == 1 && !w.truncated) {
        const Part& p = arena_.parts[w.first_part];
        const bool plain = p.kind == PartKind::Literal && !p.irregular &&
                           (p.quoting == Quoting::Single || p.quoting == Quoting::Double ||
                            (p.quoting == Quoting::None && mode != WordMode::Argument) ||
                            (p.quoting == Quoting::None && [&] {
                                const std::string_view t = text_of(src_, p.body);
                                static constexpr ByteSet expands("*?[{~");
                                return !expands.any_in(t);
                            }()));
        if (plain) {
            const std::string_view text = text_of(src_, p.body);
            // Written without quotes and with nothing in it, a word is no argument at all. An
            // assignment's value or a redirection's target stays a field even then.
            if (mode == WordMode::Argument && p.quoting == Quoting::None && text.empty()) return 0;
            if (r_.fields.size() >= limits_.max_fields) return 0;
            const std::size_t first = r_.pieces.size();
            r_.pieces.push_back({.text = text, .origin = origin(p.body), .kind = PieceKind::Literal,
                                 .quoted = p.quoting != Quoting::None});
            r_.fields.push_back({.first = first,
                                 .count = 1,
                                 .origin = origin(w.span),
                                 .shape = p.quoting == Quoting::None ? Shape::Plain : Shape::Quoted,
                                 .text = text});
            return 1;
        }
    }
    if (w.truncated) {
        // What the parts not kept make is not known: the word is its spelling.
        if (r_.fields.size() >= limits_.max_fields) return 0;
        const std::size_t first = r_.pieces.size();
        const std::string_view spelling = text_of(src_, w.span);
        r_.pieces.push_back({.text = spelling, .origin = origin(w.span), .kind = PieceKind::Unknown});
        // runs_code is set as well, since a part that was not kept may hold a substitution.
        r_.fields.push_back({.first = first, .count = 1, .origin = origin(w.span), .shape = Shape::Unknown,
                             .known = false, .runs_code = true, .truncated = true, .text = spelling});
        return 1;
    }
    // Borrowed from the shared storage to save an allocation for each word. text_of_word() and
    // pattern_of_word() need vectors of their own, because they run while this one is being
    // filled.
    std::vector<Raw>& raw = r_.raw;
    raw.clear();
    parts(w, false, raw, true);
    // Shape and code come from the syntax of the whole word, before splitting, so every field it
    // makes is given the same answers.
    const Shape shape = literal_shape(arena_, w, src_);
    const bool code = runs_code(arena_, w, src_);
    if (mode != WordMode::Argument) {
        std::vector<Raw>& joined = r_.joined;
        joined.clear();
        for (Raw& x : raw) {
            if (x.field_break) {
                // Where only one field is allowed the elements are joined with a blank:
                // x="${a[@]}" with the elements 1 and 2 stores "1 2". Clearing `split` on the
                // other pieces keeps their blanks from dividing the value.
                joined.push_back({.piece = {.text = " ", .origin = origin(w.span), .kind = PieceKind::Value, .quoted = true}});
            } else {
                x.split = false;
                joined.push_back(x);
            }
        }
        // An empty value is still one field.
        if (joined.empty()) joined.push_back({.piece = {.text = "", .origin = origin(w.span), .quoted = true}});
        return fields(joined, w, mode, shape, code);
    }
    const bool brace = std::any_of(raw.begin(), raw.end(), [](const Raw& x) {
        return x.brace && x.piece.text.find('{') != std::string_view::npos;
    });
    if (!brace) return fields(raw, w, mode, shape, code);
    const auto unknown = [&] {
        std::vector<Raw> spelling{{.piece = {.text = text_of(src_, w.span), .origin = origin(w.span),
                                             .kind = PieceKind::Unknown}}};
        return fields(spelling, w, mode, Shape::Unknown, code);
    };
    if (renamed_) {
        // Cleared as soon as it is used. The same resolver goes on to the command's next word,
        // which would otherwise become unknown too.
        renamed_ = false;
        return unknown();
    }
    std::size_t made = 0;
    const std::vector<Raw> copy = raw;
    const std::vector<std::vector<Raw>> alternatives = braces(copy);
    // No alternatives means that the limits were exceeded, not that the word is empty, so it is
    // reported as one unknown field.
    if (alternatives.empty()) return unknown();
    for (const std::vector<Raw>& alternative : alternatives) made += fields(alternative, w, mode, shape, code);
    return made;
}

}  // namespace

// ---------------------------------------------------------------- frames

struct Walker::Frame {
    // One frame stands for one construct that is open. The stack of them answers where a command
    // runs, which pipeline it belongs to, and which changes have to be undone at the close.
    Construct kind;
    // A position in the environment's log, set for pipelines and for scoped constructs only; other
    // kinds leave it at 0 and leave() does not use it.
    std::size_t mark = 0;
    // True for constructs that run in a shell of their own, whose assignments must be gone once
    // they close.
    bool scoped = false;
    std::uint32_t pipeline = 0;
    std::uint32_t stage = 0;
    std::uint32_t substitution = none;
    std::string function{};
    std::uint8_t run = RunNone;         // where the function runs
    std::size_t function_index = none;  // Learn: into `functions`
    std::set<std::string, std::less<>> assigned{};  // Learn: globals the function assigns
    std::set<std::string, std::less<>> locals{};
};

Walker::Walker(const Program& program, const Program::Learned* learned, Mode mode, ProgramSink* sink,
               const ModelLimits& limits)
    : program_(program), learned_(learned), mode_(mode), sink_(sink), limits_(limits),
      r_(Spares<Resolving>::take()) {
    // The budget grows with the length of the program, so a long file is not cut short for its
    // size alone. It has to be set here, because reset() leaves it at zero.
    r_->walk_budget = limits.max_walk_bytes + limits.walk_bytes_per_byte * program.text().size();
    // Shared by all program text the walk reads again. run_text() takes from it and does not give
    // back.
    program_text_left_ = limits.max_program_text_bytes + program.text().size();
    // The top level's environment, with no base and no doubts. leave() is careful not to pop it.
    envs_.push_back(std::make_unique<Environment>(nullptr, nullptr, limits.max_value_bytes, limits.max_total_bytes));
}

Walker::~Walker() { Spares<Resolving>::give(std::move(r_)); }

// Searches from the innermost frame outwards, so inside a nested function the nested one is found.
// Null means that the command stands at the top level.
Walker::Frame* Walker::function_frame() {
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
        if (it->kind == Construct::Function) return &*it;
    }
    return nullptr;
}

// Starts from what the kind of file implies and lets the innermost function override it. Commands
// at the top of a build file run while it is being sourced.
Where Walker::where() const {
    Where w;
    w.run = RunSourcing;
    if (program_.kind() == FileKind::Install) w.run = RunInstall;
    if (program_.kind() == FileKind::Script) w.run = RunBuild;
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
        if (it->kind == Construct::Function && w.function.empty()) {
            w.function = it->function;
            w.run = it->run;
        }
        if (w.substitution == none && it->substitution != none) w.substitution = it->substitution;
        // A pipeline counts as a subshell only from its second stage on. While the first one is
        // walked no pipe has been met yet, so it cannot be told from a plain command.
        if (it->scoped || (it->kind == Construct::Pipeline && it->stage > 0)) ++w.subshells;
    }
    return w;
}

void Walker::enter(const Source& s, const Opening& o) {
    // Built in place: a frame is entered for every command.
    Frame& f = frames_.emplace_back();
    f.kind = o.kind;
    f.substitution = o.substitution;
    switch (o.kind) {
        case Construct::Pipeline:
            f.pipeline = ++pipelines_;
            // Taken for every pipeline, because whether a | will follow is not known at this
            // point. leave() drops the mark unused if none came.
            f.mark = env().mark();
            break;
        case Construct::Subshell:
        case Construct::CommandSub:
        case Construct::Backtick:
        case Construct::ProcessIn:
        case Construct::ProcessOut:
        case Construct::Coproc:
            // The mark lets leave() take back everything the construct assigns.
            f.scoped = true;
            f.mark = env().mark();
            break;
        case Construct::Function: {
            f.function = std::string(text_of(s, o.name));
            if (const Function* known = program_.function(f.function)) f.run = known->run;
            // Past the bound, those that makepkg or pacman runs still count.
            const bool room = functions.size() < limits_.max_functions ||
                              (functions.size() < limits_.max_functions + 64 &&
                               called_by_name(f.function, program_.kind()) != RunNone);
            if (learning() && room) {
                f.function_index = functions.size();
                // The body starts out as a copy of the header's span; leave() fills in the real
                // one once the closing brace is known.
                functions.push_back({.name = f.function, .header = s.in_file(o.keyword), .body = s.in_file(o.keyword)});
            }
            // These run after prepare(), so what prepare() leaves behind is the better starting
            // point for them than the end of sourcing.
            const bool build_like = f.function == "build" || f.function == "check" || f.function == "pkgver";
            if (mode_ == Mode::Learn) {
                // The body runs later, when called: its assignments are not the top level's.
                envs_.push_back(std::make_unique<Environment>(nullptr, nullptr, limits_.max_value_bytes,
                                                              limits_.max_total_bytes));
            } else if (mode_ == Mode::Speculate) {
                // The values so far stand for those at the end of sourcing;
                // the end checks that nothing changed them since.
                if (envs_.size() == 1) envs_.front()->watch_changes(&top_changed_);
                // The first choice is what prepare() left, if it has already been walked. The
                // environment built on it gets no set of unsure names.
                const Environment* base = build_like && prepared ? prepared.get() : envs_.front().get();
                auto fresh = std::make_unique<Environment>(base, build_like && prepared ? nullptr : &assigned_in_functions,
                                                           limits_.max_value_bytes, limits_.max_total_bytes);
                fresh->watch_reads(&read_through_, f.function);
                // Here build(), check() or pkgver() stands above prepare() in the file, so
                // prepare()'s effects are still unseen. The names looked up are recorded, so that
                // it can be told afterwards whether any of them mattered.
                if (build_like && !prepared) {
                    build_before_prepare_ = true;
                    fresh->watch_lookups(&read_before_prepare_);
                }
                envs_.push_back(std::move(fresh));
            } else {
                const bool after_prepare = (f.function == "build" || f.function == "check" || f.function == "pkgver") &&
                                           learned_ != nullptr && learned_->after_prepare;
                // Without learned facts there is no base, and a name the function does not set
                // itself is answered by outside().
                const Environment* base = learned_ == nullptr ? nullptr
                                          : after_prepare     ? learned_->after_prepare.get()
                                                              : learned_->sourced.get();
                // After prepare, what it left comes first; the names other
                // functions set are unsure below that.
                envs_.push_back(std::make_unique<Environment>(
                    base, learned_ == nullptr || after_prepare ? nullptr : &learned_->assigned_in_functions,
                    limits_.max_value_bytes, limits_.max_total_bytes));
                if (learned_ != nullptr) {
                    // Names that the function assigns itself would be in the shared set as well.
                    // They are exempt, so its own assignments do not cast doubt on its own
                    // readings.
                    if (const auto own = learned_->assigned_by.find(f.function); own != learned_->assigned_by.end()) {
                        envs_.back()->exempt(&own->second);
                    }
                    for (const auto& [name, assigned] : learned_->assigned_by) {
                        // "*" says that another function runs eval, source or the like and may set
                        // any name, so every reading that goes past this function's own variables
                        // becomes unsure.
                        if (name != f.function && assigned.contains("*")) envs_.back()->all_unsure();
                    }
                }
            }
            break;
        }
        default: break;
    }
    // Called after the frame is pushed and the environment switched, so where() already counts the
    // construct that opens.
    if (sink_ != nullptr) sink_->enter(s, o, where());
}

// Undoes what enter() did, in a fixed order: first the environment's changes, then what was learnt
// from the function, then its environment, and last the frame. The sink hears of it when the
// walker is already outside.
void Walker::leave(const Source& s, Construct kind, Span closer) {
    if (frames_.empty()) return;
    Frame& f = frames_.back();
    if (f.kind == Construct::Pipeline && f.stage == 0) {
        env().release(f.mark);  // a single command's assignments stay
    } else if (f.kind == Construct::Pipeline || f.scoped) {
        // The last stage of a real pipeline is undone like the earlier ones, so in echo x | read y
        // the variable y is as before afterwards.
        env().undo(f.mark);
    }
    if (f.kind == Construct::Function) {
        if (learning()) {
            // learn_in_function() notes every assignment, including local x=1, so the locals are
            // taken out here before the names reach the shared sets.
            for (const std::string& name : f.locals) f.assigned.erase(name);
            if (mode_ == Mode::Speculate) {
                // Another function read what this one assigns, as the end of
                // sourcing had it; a second reading would say unknown there.
                const auto read_by_others = [&](std::string_view name) {
                    const auto readers = read_through_.find(name);
                    return readers != read_through_.end() &&
                           std::any_of(readers->second.begin(), readers->second.end(),
                                       [&](const std::string& r) { return r != f.function; });
                };
                for (const std::string& name : f.assigned) {
                    const bool others = read_by_others(name) || read_by_others("*");
                    // It read one of its own before it assigned it, while an
                    // earlier function's assignment made it unsure; a second
                    // reading takes it from the end of sourcing there.
                    const bool own_unsure = envs_.size() > 1 && envs_.back()->read_as_unsure(name);
                    // Any of the three would make a second reading, with all facts known from the
                    // start, give another answer than this one did. The flag tells the caller that
                    // the single pass cannot stand in for both.
                    if (name == "*" || others || own_unsure) speculation_failed = true;
                }
            }
            assigned_in_functions.insert(f.assigned.begin(), f.assigned.end());
            // Inserted and not assigned, so a function defined twice is credited with the names of
            // both bodies.
            assigned_by[f.function].insert(f.assigned.begin(), f.assigned.end());
            if (f.function_index < functions.size()) {
                functions[f.function_index].body = {functions[f.function_index].header.end, s.in_file(closer).end};
            }
        }
        // The caller may name one function whose final variables it wants. Locals are dropped
        // first, as they end with the function.
        if (!capture.empty() && f.function == capture) {
            for (const std::string& name : f.locals) envs_.back()->drop(name);
            captured = std::move(envs_.back());
        }
        // A size of two means that prepare() was defined at the top level and not inside another
        // function.
        if (mode_ == Mode::Speculate && f.function == "prepare" && envs_.size() == 2) {
            for (const std::string& name : f.locals) envs_.back()->drop(name);
            // This environment lives on as the base of others. With its watch still attached, what
            // those read through it would be noted a second time under prepare()'s name.
            envs_.back()->watch_reads(nullptr, {});
            prepared = std::move(envs_.back());
        }
        // Each function frame brought one environment, so one goes. The test protects the top
        // level's, which has to last as long as the walk.
        if (envs_.size() > 1) envs_.pop_back();
    }
    frames_.pop_back();
    if (sink_ != nullptr) sink_->leave(s, kind, closer);
}

void Walker::clause(const Source& s, Clause c, Span at) {
    if (sink_ != nullptr) sink_->clause(s, c, at);
}

void Walker::separator(const Source& s, Separator k, Span at) {
    if (k == Separator::Pipe || k == Separator::PipeAll) {
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
            if (it->kind != Construct::Pipeline) continue;
            // The stage that ended ran in a subshell of its own.
            env().undo(it->mark);
            // undo() has closed the old mark, so the next stage needs one of its own. In x=1 | y=2
            // the x is gone before the second stage starts.
            it->mark = env().mark();
            ++it->stage;
            break;
        }
    }
    if (sink_ != nullptr) sink_->separator(s, k, at);
}

void Walker::comment(const Source& s, Span at) {
    if (sink_ != nullptr) sink_->comment(s, at);
}

void Walker::unparsed(const Source& s, Span at, Unparsed why) {
    parsed = false;
    if (sink_ != nullptr) sink_->unparsed(s, at, why);
}

// ---------------------------------------------------------------- commands

namespace {

// The wrappers that run the program named after them, and how many words
// each of their options takes. A command too long for one record goes on in
// the next: `due` says where the search stood at the end of the one before
// (still among a wrapper's words, and owing an option its argument).
using WrapperSearch = Walker::WrapperSearch;


bool is_assignment_word(std::string_view w) {
    const std::size_t eq = w.find('=');
    return eq != std::string_view::npos && is_name(w.substr(0, eq));
}

// Returns the index of the word that names the program, or the number of words if this record
// holds none. In sudo -u root env A=1 make, the option takes root with it, env and A=1 are
// skipped, and the answer is 5.
std::size_t past_wrappers(std::span<const Field> words, WrapperSearch due, WrapperSearch& left) {
    std::size_t i = 0;
    left = {};
    if (due.running) {
        // Whichever wrapper it was: its assignments and options, then the rest.
        i = due.argument ? 1 : 0;
        while (i < words.size() && words[i].known &&
               (is_assignment_word(words[i].text) || (words[i].text.starts_with('-') && words[i].text.size() > 1))) {
            ++i;
        }
        // The whole record was still options and assignments, so the search goes on in the next
        // one.
        if (i >= words.size()) {
            left.running = true;
            return words.size();
        }
    }
    bool wrapped = due.running;
    while (i < words.size()) {
        // A word that is not known might be anything, also another wrapper, so the search stops
        // and takes it as the program.
        if (!words[i].known) return i;
        wrapped = true;
        const auto skip_options = [&](std::string_view with_argument) {
            ++i;
            while (i < words.size() && words[i].known && words[i].text.starts_with('-') && words[i].text.size() > 1) {
                const std::string_view opt = words[i].text;
                ++i;
                if (opt == "--") break;
                // Only an option of exactly two characters takes the next word; in -uroot the
                // argument is attached. If that word lies in the next record, i ends one past the
                // last word, which is how the end of this function sees that an argument is owed.
                if (opt.size() == 2 && with_argument.find(opt[1]) != std::string_view::npos) ++i;
            }
        };
        // Looks at the last path component, so /usr/bin/env is recognised like env.
        switch (known_command(basename(words[i].text))) {
            case Known::Env:
                skip_options("uCSP");
                while (i < words.size() && words[i].known && is_assignment_word(words[i].text)) ++i;
                break;
            case Known::Sudo: skip_options("ugCDprtTUhR"); break;
            case Known::CommandWord:
                if (i + 1 < words.size() && (words[i + 1].text == "-v" || words[i + 1].text == "-V")) {
                    return words.size();  // it only asks
                }
                skip_options("");
                break;
            case Known::Exec: skip_options("a"); break;
            case Known::Prefix: skip_options(""); break;
            case Known::Nice: skip_options("ncpt"); break;
            case Known::Stdbuf: skip_options("ioe"); break;
            case Known::Timeout:
                skip_options("sk");
                if (i < words.size()) ++i;  // the duration
                break;
            default: return i;
        }
    }
    // Ran out of words among a wrapper's.
    left = {.running = wrapped, .argument = i > words.size()};
    return words.size();
}

// The word that a launcher hands a shell as its program: trap's and watch's
// command, su -c, runuser -c, script -c, flock -c, and sh -c behind find
// -exec or xargs. Each runs in a shell of its own, later or now.
std::optional<std::size_t> launched_program_text(const Step& step) {
    const std::span<const Field> words = step.words;
    const std::string_view name = step.program_name;
    const std::size_t first = step.program + 1;
    // Takes the word after the first fitting option. Clusters count when the letter comes last, so
    // su -lc 'make' finds make. An option with no word after it is passed over, which keeps the
    // index within the range.
    const auto after_option = [&](std::size_t from, std::size_t to, char letter) -> std::optional<std::size_t> {
        for (std::size_t i = from; i + 1 < to; ++i) {
            const std::string_view w = words[i].text;
            if (w == "--command" || (w.size() >= 2 && w[0] == '-' && w[1] != '-' && w.back() == letter)) return i + 1;
        }
        return std::nullopt;
    };
    // sh -c TEXT among words [from, to).
    const auto shell_text = [&](std::size_t from, std::size_t to) -> std::optional<std::size_t> {
        WrapperSearch left;
        // past_wrappers() counts from the start of the subspan it is given, so `from` is added to
        // get back to an index into the whole command.
        const std::size_t program = from + past_wrappers(words.subspan(from, to - from), {}, left);
        if (program >= to || known_command(basename(words[program].text)) != Known::Shell) return std::nullopt;
        return after_option(program + 1, to, 'c');
    };
    if (first >= words.size()) return std::nullopt;
    if (name == "trap" || name == "watch") {
        std::size_t i = first;
        while (i < words.size() && words[i].text.starts_with('-') && words[i].text.size() > 1) {
            if (words[i++].text == "--") break;
        }
        if (name == "trap" && i + 1 >= words.size()) return std::nullopt;  // trap -p, trap SIG
        return i < words.size() ? std::optional(i) : std::nullopt;
    }
    if (name == "su" || name == "runuser" || name == "script" || name == "flock") {
        return after_option(first, words.size(), 'c');
    }
    if (name == "find") {
        for (std::size_t i = first; i < words.size(); ++i) {
            const std::string_view w = words[i].text;
            if (w != "-exec" && w != "-execdir" && w != "-ok" && w != "-okdir") continue;
            std::size_t end = i + 1;
            while (end < words.size() && words[end].text != ";" && words[end].text != "+") ++end;
            // In find . -exec sh -c 'rm x' \; the option is word 2 and the semicolon word 6. The
            // words between are searched, sh is found at 3, and the result is 5. If one -exec
            // holds no shell text the next is tried.
            if (const auto text = shell_text(i + 1, end)) return text;
        }
        return std::nullopt;
    }
    if (name == "xargs") {
        std::size_t i = first;
        for (; i < words.size() && words[i].text.starts_with('-') && words[i].text.size() > 1; ++i) {
            const std::string_view w = words[i].text;
            // These options take the next word when they stand alone, so it is skipped with them;
            // otherwise the n of -n 1 would leave 1 to be taken for the program.
            if (w.size() == 2 && std::string_view("IdEeLlnPsa").find(w[1]) != std::string_view::npos) ++i;
        }
        return i < words.size() ? shell_text(i, words.size()) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Resolves assignments, words and redirections, builds the Step, shows it to the sink, and then
// applies its effects. While learning, a command inside a function is first read for facts; in
// Learn mode that is all that happens to it.
void Walker::command(const Source& s, const Command& c) {
    if (learning() && function_frame() != nullptr) {
        learn_in_function(s, c);
        if (mode_ == Mode::Learn) return;
    }
    Resolving& r = *r_;
    // Ends the life of every view that belonged to the command before, so this must precede the
    // first word resolved.
    r.clear();
    Resolver resolve(r, env(), limits_, s, *c.arena);
    const Arena& a = *c.arena;
    const WordMode word_mode = (c.kind == CommandKind::Simple || c.kind == CommandKind::ForHeader ||
                                c.kind == CommandKind::SelectHeader)
                                   ? WordMode::Argument
                                   : WordMode::Single;
    for (const Assignment& as : a.assignments) {
        const std::size_t first = r.fields.size();
        bool code = false;
        if (as.array) {
            for (std::uint32_t e = as.first_element; e < as.first_element + as.elements; ++e) {
                const Element& el = a.elements[e];
                code = code || runs_code(a, a.words[el.value], s) || (el.key != none && runs_code(a, a.words[el.key], s));
                // Elements follow the rules of arguments: (a{1,2} $x) may give any number of
                // fields, and the assignment records how many.
                resolve.word(a.words[el.value], WordMode::Argument);
            }
        } else if (as.value != none) {
            code = runs_code(a, a.words[as.value], s);
            resolve.word(a.words[as.value], WordMode::Value);
        }
        if (as.subscript != none) code = code || runs_code(a, a.words[as.subscript], s);
        const std::string_view name = text_of(s, as.name);
        // Counts as mere data only if the name is one that makepkg reads and no part of the value
        // or subscript runs code.
        r.assignments.push_back({&as, name, first, r.fields.size() - first, !code && makepkg_reads_only(name)});
    }
    for (const std::uint32_t w : c.arguments()) {
        const std::size_t first = r.fields.size();
        resolve.word(a.words[w], word_mode);
        // One word can make no field or several, so the index of each field is stored and not one
        // per word.
        for (std::size_t i = first; i < r.fields.size(); ++i) r.words.push_back(i);
    }
    for (const Redirect& rd : a.redirects) {
        std::size_t field = none;
        if (rd.target != none && rd.op != RedirectOp::Heredoc && rd.op != RedirectOp::HeredocStrip) {
            field = r.fields.size();
            if (resolve.word(a.words[rd.target], WordMode::Single) == 0) field = none;
        }
        r.redirects.push_back({&rd, field});
    }
    // The spans and pointers taken below go into out_fields, which is complete only after this.
    r.finish();
    r.out_assignments.clear();
    for (const auto& as : r.assignments) {
        r.out_assignments.push_back({as.syntax, as.name, r.spans(as.first_field, as.fields), as.data});
    }
    r.out_redirects.clear();
    for (const auto& rd : r.redirects) {
        r.out_redirects.push_back({rd.syntax, rd.field == none ? nullptr : &r.out_fields[rd.field]});
    }
    // A Step wants its words side by side, whereas in out_fields they lie after the assignments'
    // values, so they are copied out.
    std::vector<Field>& words = r.out_words;
    words.clear();
    for (const std::size_t i : r.words) words.push_back(r.out_fields[i]);

    Step step{.source = &s, .syntax = &c, .where = where(), .words = words,
              .assignments = r.out_assignments, .redirects = r.out_redirects};
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
        if (it->kind == Construct::Pipeline) {
            step.pipeline = it->pipeline;
            step.stage = it->stage;
            break;
        }
    }
    if (c.kind == CommandKind::Simple) {
        WrapperSearch left;
        const WrapperSearch due = c.continues ? wrapper_search_ : WrapperSearch{};
        // A record that continues an earlier one holds only further arguments, unless that one
        // ended among a wrapper's words. Setting the index to the number of words says that no
        // program is named here.
        step.program = c.continues && !due.running ? words.size() : past_wrappers(words, due, left);
        wrapper_search_ = c.continued ? left : WrapperSearch{};
        if (step.program < words.size()) {
            const Field& w = words[step.program];
            // ${CURL:-curl} is not known, yet its guess can name a program, so Default pieces are
            // let through. The callee below is looked up only for words that are really known.
            const bool named = w.known || std::none_of(w.pieces.begin(), w.pieces.end(), [](const Piece& p) {
                return p.kind == PieceKind::Unknown || p.kind == PieceKind::Substitution;
            });
            if (named) step.program_name = basename(w.text);
            if (w.known) step.callee = program_.function(w.text);
        }
    } else {
        step.program = words.size();
    }
    note_heredocs(step);
    // Before apply(), so that the sink sees the command against the variables as they were when it
    // started.
    if (sink_ != nullptr) sink_->step(step);
    // This and the next are taken as strings of their own before any text is run. run_text() leads
    // back into this function, which clears r_, and after that no view inside `step` may be read.
    std::optional<std::pair<std::string, Span>> on_stdin = program_on_stdin(step);
    std::optional<std::pair<Written, bool>> written = runs_written(step);
    if (const auto program_text = apply(step)) run_program_text(step, program_text->first, program_text->second);
    if (on_stdin) run_text(std::move(on_stdin->first), true, on_stdin->second, true);
    if (written) run_text(std::move(written->first.text), true, written->first.origin, written->second);
}

// The facts of a command inside a function body while the file is learnt:
// the globals it may set and the functions it calls, read from the syntax.
void Walker::learn_sources_in_function(const Source& s, const Arena& a, const Assignment& as) {
    // `sources` has an unknown state besides true and false, and once unknown it stays so: no
    // later assignment can make up for one that could not be read.
    if (!sources) return;
    std::vector<std::uint32_t> values;
    if (as.array) {
        for (std::uint32_t e = as.first_element; e < as.first_element + as.elements; ++e) values.push_back(a.elements[e].value);
    } else if (as.value != none) {
        values.push_back(as.value);
    }
    for (const std::uint32_t v : values) {
        const Word& value = a.words[v];
        // The syntax is all there is to go by here, since in Learn mode the body is not resolved.
        // An expansion therefore means that the sources cannot be told.
        if (literal_shape(a, value, s) == Shape::Expanded) {
            sources = std::nullopt;
            return;
        }
        std::string text;
        for (const Part& p : a.parts_of(value)) append_literal(text, s.text(), p);
        if (!text.empty()) sources = true;
    }
}

void Walker::learn_in_function(const Source& s, const Command& c) {
    Frame* f = function_frame();
    const Arena& a = *c.arena;
    // Includes names that a local on the same command declares. They are noted as locals further
    // down and removed in leave().
    for (const Assignment& as : a.assignments) f->assigned.insert(std::string(text_of(s, as.name)));
    // A split package's function may name an install file of its own, and
    // a helper the top level calls may set the sources (one that nothing
    // calls counts too, which costs at most a checksum line).
    for (const Assignment& as : a.assignments) {
        const std::string_view name = text_of(s, as.name);
        if (name == "source" || name.starts_with("source_")) learn_sources_in_function(s, a, as);
        if (name != "install" || as.value == none) continue;
        const Word& value = a.words[as.value];
        if (literal_shape(a, value, s) == Shape::Expanded) {
            unknown_install = true;
            continue;
        }
        std::string text;
        for (const Part& p : a.parts_of(value)) append_literal(text, s.text(), p);
        if (!text.empty()) install.push_back(std::move(text));
    }
    if (c.kind == CommandKind::ForHeader || c.kind == CommandKind::SelectHeader) {
        if (!c.arguments().empty()) {
            const Word& w = a.words[c.arguments()[0]];
            // The first word of a for or select is the loop variable, which the loop assigns like
            // any other.
            f->assigned.insert(std::string(text_of(s, w.span)));
        }
        return;
    }
    // A continued record begins in the middle of a long command, so its first word does not name
    // what is run.
    if (c.kind != CommandKind::Simple || c.arguments().empty() || c.continues) return;
    const Word& first = a.words[c.arguments()[0]];
    const auto ps = a.parts_of(first);
    if (ps.size() != 1 || ps[0].kind != PartKind::Literal) return;
    const std::string_view name = text_of(s, ps[0].body);
    const Known known = known_command(name);
    // export and readonly are in the same family but make nothing local, so they are excluded; the
    // names they assign were noted above.
    if (known == Known::Declare && name != "export" && name != "readonly") {
        for (const Assignment& as : a.assignments) f->locals.insert(std::string(text_of(s, as.name)));
        for (std::size_t i = 1; i < c.arguments().size(); ++i) {
            const std::string_view arg = text_of(s, a.words[c.arguments()[i]].span);
            if (is_name(arg)) f->locals.insert(std::string(arg));
        }
    } else if (known == Known::Reader || known == Known::Printf || known == Known::Unset) {
        for (std::size_t i = 1; i < c.arguments().size(); ++i) {
            const std::string_view arg = text_of(s, a.words[c.arguments()[i]].span);
            if (is_name(arg)) f->assigned.insert(std::string(arg));
        }
    } else if (known == Known::Eval || known == Known::Source) {
        // Such a command may set any variable, and the star says so. leave() and enter() treat it
        // as every name at once.
        f->assigned.insert(std::string("*"));
    }
    if (f->function_index < functions.size()) {
        auto& calls = functions[f->function_index].calls;
        // Past as many names as are kept, it may call any function ("*").
        if (std::find(calls.begin(), calls.end(), name) == calls.end()) {
            if (calls.size() < 256) {
                calls.emplace_back(name);
            } else if (calls.back() != "*") {
                calls.emplace_back("*");
            }
        }
    }
}

// Runs for every command, because what becomes of a here-document can depend on a later stage. In
// cat <<EOF | sh the body follows the whole line, so sh has been seen by the time heredoc() is
// called.
void Walker::note_heredocs(const Step& step) {
    // A later stage that is an interpreter reads what earlier ones wrote.
    if (step.stage > 0 && !heredocs_.empty() && is_interpreter(step.program_name)) {
        for (PendingHeredoc& h : heredocs_) {
            if (h.pipeline == step.pipeline) h.use.to_interpreter = true;
        }
    }
    if (std::none_of(step.redirects.begin(), step.redirects.end(),
                     [](const ResolvedRedirect& rd) { return rd.syntax->heredoc != none; })) {
        return;
    }
    bool to_file = false;
    for (const ResolvedRedirect& rd : step.redirects) {
        const RedirectOp op = rd.syntax->op;
        // Standard output only: an fd of -1 means that none was written, which for these operators
        // is the same as 1. A 2>log does not carry the text.
        const bool out = (op == RedirectOp::Out || op == RedirectOp::Append || op == RedirectOp::Clobber ||
                          op == RedirectOp::OutErr || op == RedirectOp::AppendOutErr) &&
                         (rd.syntax->fd == -1 || rd.syntax->fd == 1);
        if (out && rd.target != nullptr && !rd.target->text.starts_with("/dev/")) to_file = true;
    }
    const std::string_view program = step.program_name;
    if (program == "tee") {
        for (std::size_t i = step.program + 1; i < step.words.size(); ++i) {
            if (!step.words[i].text.starts_with('-')) to_file = true;
        }
    }
    if (program == "install" || program == "cp" || program == "dd") {
        for (std::size_t i = step.program + 1; i < step.words.size(); ++i) {
            // These programs copy the here-document to a file when they are told to read standard
            // input by name.
            if (step.words[i].text == "/dev/stdin" || step.words[i].text == "if=/dev/stdin") to_file = true;
        }
    }
    const bool writes = known_command(program) == Known::Writer || program == "printf";
    for (const ResolvedRedirect& rd : step.redirects) {
        if (rd.syntax->heredoc == none) continue;
        heredocs_.push_back({rd.syntax->heredoc,
                             {.to_file = writes && to_file, .to_interpreter = is_interpreter(program)},
                             std::string(program), step.pipeline});
        // Bodies that do not turn up would pile up otherwise. The oldest goes first, and if its
        // body still comes, heredoc() reports it without a use.
        if (heredocs_.size() > 256) heredocs_.erase(heredocs_.begin());
    }
}

void Walker::heredoc(const Source& s, const HeredocBody& h) {
    HeredocUse use;
    std::string program;
    for (auto it = heredocs_.begin(); it != heredocs_.end(); ++it) {
        if (it->id != h.heredoc) continue;
        use = it->use;
        // Moved to a local because the entry is erased before the sink is called, while `use`
        // still refers to the name.
        program = std::move(it->program);
        heredocs_.erase(it);
        break;
    }
    use.program = program;
    if (sink_ == nullptr) return;
    if (!h.expands || h.arena == nullptr) {
        sink_->heredoc(s, h, nullptr, use);
        return;
    }
    Resolving& r = *r_;
    r.clear();
    Resolver resolve(r, env(), limits_, s, *h.arena);
    // The whole body is one word, resolved as a single field so that its blanks and line breaks
    // stay. If no field was made the sink is given null.
    const std::size_t made = resolve.word(h.arena->words[0], WordMode::Single);
    r.finish();
    sink_->heredoc(s, h, made > 0 ? &r.out_fields[0] : nullptr, use);
}

// What a command leaves in the environment.
std::optional<std::pair<std::size_t, bool>> Walker::apply(const Step& step) {
    // Returns the index of the word where program text begins, and whether a new shell runs it, or
    // nothing if the command runs no such text. The caller runs it, since doing that here would
    // end the life of the views in `step`.
    const Command& c = *step.syntax;
    Environment& e = env();
    const auto value_of = [&](const ResolvedAssignment& as) {
        Value v{.state = Value::State::Known, .array = as.syntax->array};
        v.items.reserve(as.values.size());
        for (const Field& f : as.values) {
            // One unknown or oversized element makes the whole value unknown, as an array with a
            // wrong element would shift the others.
            if (!f.known || f.text.size() > limits_.max_value_bytes) return Value::unknown();
            v.items.emplace_back(f.text);
        }
        // x= assigns an empty string, which is not the same as having no value. An empty array
        // stays without items.
        if (!v.array && v.items.empty()) v.items.emplace_back();
        return v;
    };
    const auto assign = [&](const ResolvedAssignment& as, bool local) {
        Value v = value_of(as);
        if (as.syntax->subscript != none) {
            v = Value::unknown();  // a[k]=v: the model keeps whole arrays only
        } else if (as.syntax->append && v.known()) {
            Value before = e.get(as.name);  // a copy: set() below replaces it
            if (!before.known()) {
                v = Value::unknown();
            } else if (v.array) {
                before.array = true;
                if (before.state == Value::State::Unset) before.items.clear();
                before.items.insert(before.items.end(), v.items.begin(), v.items.end());
                before.state = Value::State::Known;
                v = std::move(before);
            } else {
                // As in bash, appending a plain text to an array changes its first element: a=(x
                // y) and then a+=z gives xz and y. An unset name starts from an empty string.
                if (before.state == Value::State::Unset || before.items.empty()) before.items.assign(1, "");
                before.items.front() += v.items.front();
                before.state = Value::State::Known;
                v = std::move(before);
            }
        }
        // Only the top level counts here; what functions assign to these names is gathered by
        // learn_in_function().
        if (learning() && function_frame() == nullptr) {
            if (as.name == "install") {
                if (v.state == Value::State::Known && !v.items.empty() && !v.items.front().empty()) {
                    install.push_back(v.items.front());
                } else if (!v.known()) {
                    unknown_install = true;
                }
            }
            if (as.name == "source" || as.name.starts_with("source_")) {
                if (!v.known()) {
                    sources = std::nullopt;
                } else if (sources && std::any_of(v.items.begin(), v.items.end(), [](const std::string& i) { return !i.empty(); })) {
                    sources = true;
                }
            }
        }
        if (Frame* f = function_frame(); f != nullptr && local) f->locals.insert(std::string(as.name));
        e.set(as.name, std::move(v));
    };
    if (c.kind == CommandKind::ForHeader || c.kind == CommandKind::SelectHeader) {
        if (step.words.empty()) return std::nullopt;
        const std::string_view name = step.words[0].text;
        // The loop variable is known only when there is exactly one word to run through. With more
        // it takes several values, and none of them would be right for the whole body.
        const bool one = step.words.size() == 2 && step.words[1].known && c.kind == CommandKind::ForHeader;
        e.set(name, one ? Value::scalar(std::string(step.words[1].text)) : Value::unknown());
        return std::nullopt;
    }
    if (c.kind != CommandKind::Simple) return std::nullopt;
    if (step.words.empty()) {
        // Assignments that stand alone change the shell. In front of a command, as in CC=gcc make,
        // they belong to that command's environment and are not applied.
        for (const ResolvedAssignment& as : step.assignments) assign(as, false);
        if (!c.continues) e.set_last("", true);
        return std::nullopt;
    }
    if (learning() && function_frame() == nullptr && step.program < step.words.size() &&
        step.words[step.program].known && top_level_calls.size() < 4096) {
        top_level_calls.emplace_back(step.words[step.program].text);
    }
    std::optional<std::pair<std::size_t, bool>> program_text;
    const std::string_view name = step.program < step.words.size() ? step.program_name : std::string_view();
    const auto names_after = [&](std::size_t from) {
        std::vector<std::string_view> out;
        for (std::size_t i = from; i < step.words.size(); ++i) {
            // Options and words that are not known drop out here, so an assignment can miss a name
            // that is computed, but does not store under an invalid one.
            if (step.words[i].known && is_name(step.words[i].text)) out.push_back(step.words[i].text);
        }
        return out;
    };
    const Known known = known_command(name);
    if (step.program == 0 && known == Known::Declare) {
        std::string flags;
        for (std::size_t i = 1; i < step.words.size(); ++i) {
            const std::string_view w = step.words[i].text;
            if (w.starts_with('-') || w.starts_with('+')) flags += w.substr(1);
        }
        // -A, -i, -n and -l change how a value is stored or what the name refers to, so the text
        // as written may not be what the variable then holds.
        const bool odd = flags.find_first_of("Ainl") != std::string::npos;
        for (const ResolvedAssignment& as : step.assignments) {
            if (odd) {
                e.set(as.name, Value::unknown());
            } else {
                assign(as, name == "local" || name == "declare" || name == "typeset");
            }
        }
        if (name == "local" || odd) {
            // local x without a value hides an outer x, so it becomes unset. declare x without
            // such flags leaves the variable as it was.
            for (const std::string_view n : names_after(1)) e.set(n, odd ? Value::unknown() : Value::unset());
        }
    } else if (known == Known::Unset) {
        bool functions_only = false;
        for (std::size_t i = step.program + 1; i < step.words.size(); ++i) functions_only = functions_only || step.words[i].text == "-f";
        if (!functions_only) {
            for (const std::string_view n : names_after(step.program + 1)) e.set(n, Value::unset());
        }
    } else if (known == Known::Reader) {
        for (const std::string_view n : names_after(step.program + 1)) e.set(n, Value::unknown());
        if (name == "mapfile" || name == "readarray") e.set("MAPFILE", Value::unknown());
        // Where read puts the line if it is given no name. It is made unknown in either case, as
        // that costs little.
        if (name == "read") e.set("REPLY", Value::unknown());
        for (std::size_t i = step.program + 1; i < step.words.size(); ++i) {
            const std::string_view w = step.words[i].text;
            const std::size_t eq = w.find('=');
            if (name == "let" && eq != std::string_view::npos) e.set(w.substr(0, eq), Value::unknown());
        }
    } else if (known == Known::Printf) {
        for (std::size_t i = step.program + 1; i + 1 < step.words.size(); ++i) {
            if (step.words[i].text == "-v") e.set(step.words[i + 1].text, Value::unknown());
        }
    } else if (known == Known::Eval) {
        program_text = std::pair(step.program + 1, false);
    } else if (known == Known::Source && step.program + 1 < step.words.size()) {
        // What the file contains is not applied at this point, and any variable may have changed.
        e.forget_all();
    } else if (known == Known::Shell) {
        for (std::size_t i = step.program + 1; i + 1 < step.words.size(); ++i) {
            if (step.words[i].text == "-c") {
                program_text = std::pair(i + 1, true);
                break;
            }
        }
    } else if (const std::optional<std::size_t> text = launched_program_text(step)) {
        program_text = std::pair(*text, true);
    }
    const Field& last = step.words.back();
    e.set_last(last.text, last.known);
    return program_text;
}

// eval's arguments, or the program of sh -c, read as commands: what the
// model does not know of them keeps its spelling there, an expansion the
// program text does not resolve either. After an eval of text the model does
// not fully know, nothing is known.
void Walker::run_program_text(const Step& step, std::size_t first, bool new_shell) {
    std::string text;
    bool known = true;
    Span origin = step.syntax->span;
    // A shell takes one word after -c as its program, and further words would be its arguments.
    // eval joins all of its words with blanks, so eval 'a=1;' b reads as "a=1; b".
    const std::size_t last = std::min(new_shell ? first + 1 : step.words.size(), step.words.size());
    for (std::size_t i = first; i < last; ++i) {
        if (i > first) text += ' ';
        text += step.words[i].text;
        known = known && step.words[i].known;
    }
    // Reaches from the first word used to the last, so anything found in the text can be traced to
    // its place in the file.
    if (first < last) origin = {step.words[first].origin.begin, step.words[last - 1].origin.end};
    run_text(std::move(text), known, origin, new_shell);
}

// The one gate for all text that is parsed again. Depth, the length of one text and the total for
// the walk are bounded, because an eval may contain another eval and would otherwise need no end.
void Walker::run_text(std::string text, bool known, Span origin, bool new_shell) {
    const bool affordable = text.size() <= program_text_left_;
    if (eval_depth_ >= limits_.max_eval_depth || text.size() > limits_.max_value_bytes || !affordable) {
        // Program text deeper or longer than the model reads: what it does is
        // not seen, and the sink hears so.
        if (known && sink_ != nullptr) {
            const Source made(text, origin);
            sink_->unparsed(made, {0, static_cast<Offset>(text.size())},
                            eval_depth_ >= limits_.max_eval_depth ? Unparsed::TooDeep : Unparsed::TooLong);
        }
        // Text that was not read may have set anything. If it ran in a shell of its own, the
        // variables here are out of its reach and nothing has to be forgotten.
        if (!new_shell) env().forget_all();
        return;
    }
    program_text_left_ -= text.size();
    ++eval_depth_;
    const Source made(text, origin);
    std::size_t mark = 0;
    if (new_shell) {
        // The mark comes before forget_all(), so that undo() also restores the flag and the values
        // are readable again afterwards.
        mark = env().mark();
        env().forget_all();  // a shell of its own: only what it was handed
    }
    // Reports what it finds to this same walker, so enter(), command() and the others run again
    // inside this call.
    parse_nested(made, *this, limits_.parse, 0);
    if (new_shell) {
        env().undo(mark);
    } else if (!known) {
        env().forget_all();
    }
    --eval_depth_;
}

// A shell with no program of its own (no -c, no file) reads it from its
// standard input: bash <<< 'TEXT', echo 'TEXT' | sh, printf %s 'TEXT' | bash -s.
std::optional<std::pair<std::string, Span>> Walker::program_on_stdin(const Step& step) {
    // Does two jobs. For echo and printf it records what they print and returns nothing; for a
    // shell without a program it returns the text that shell will read. The next stage picks up
    // what the one before left in piped_.
    if (step.program >= step.words.size()) return std::nullopt;
    const std::string_view name = step.program_name;
    const auto args = step.words.subspan(step.program + 1);
    // What echo or printf prints, where all of it is known.
    if ((name == "echo" || name == "printf") && !args.empty()) {
        std::size_t i = 0;
        if (name == "echo") {
            while (i < args.size() && (args[i].text == "-n" || args[i].text == "-e" || args[i].text == "-E")) ++i;
        } else if (args.size() >= 2 && (args[0].text == "%s" || args[0].text == "%s\\n" || args[0].text == "%s\n")) {
            // The format is skipped and the arguments are joined: printf '%s\n' a b leaves i at 1
            // and gives a, a line break and b, while plain '%s' puts nothing between them.
            i = 1;
        } else if (args[0].text.find('%') != std::string_view::npos) {
            i = args.size();  // a format the model does not apply
        }
        std::string text;
        // Nothing left to print counts as not known, and one unknown argument does too. A text
        // with a gap is not passed on as a program.
        bool known = i < args.size();
        for (std::size_t j = i; j < args.size(); ++j) {
            if (j > i) text += name == "echo" ? " " : (args[0].text == "%s" ? "" : "\n");
            text += args[j].text;
            known = known && args[j].known;
        }
        if (known) {
            const Span origin{args[i].origin.begin, args.back().origin.end};
            // Must come before the next line, which moves the text away.
            note_written(step, text, origin);
            piped_ = PipedText{step.pipeline, step.stage, std::move(text), origin};
        }
        return std::nullopt;
    }
    if (name == "cat" || name == "tee") {
        for (const ResolvedRedirect& r : step.redirects) {
            if (r.syntax->op == RedirectOp::HereString && r.target != nullptr && r.target->known) {
                note_written(step, r.target->text, r.target->origin);
            }
        }
        return std::nullopt;
    }
    const Known known = known_command(name);
    if (known == Known::Source) {
        // source /dev/stdin: the current shell reads it.
        if (args.empty() || (args[0].text != "/dev/stdin" && args[0].text != "/proc/self/fd/0" &&
                             args[0].text != "/dev/fd/0")) {
            return std::nullopt;
        }
    } else if (known != Known::Shell) {
        return std::nullopt;
    } else {
        for (const Field& a : args) {
            // After -s the remaining words are arguments and no longer a file to run, so the
            // search can stop.
            if (a.text == "-s") break;
            if (a.text == "-c" || !a.text.starts_with('-')) return std::nullopt;  // sh -c TEXT, sh FILE
        }
    }
    // Looked at before the pipe, because a redirection replaces the standard input that the pipe
    // had set up.
    for (const ResolvedRedirect& r : step.redirects) {
        if (r.syntax->op == RedirectOp::HereString && r.target != nullptr && r.target->known) {
            return std::pair(std::string(r.target->text), r.target->origin);
        }
    }
    // The text must come from the stage directly before, in the same pipeline; in echo x | sort |
    // sh the shell does not get what echo printed. It is handed out once and then cleared.
    if (step.stage > 0 && piped_ && piped_->pipeline == step.pipeline && piped_->stage + 1 == step.stage) {
        std::pair<std::string, Span> text{std::move(piped_->text), piped_->origin};
        piped_.reset();
        return text;
    }
    return std::nullopt;
}

namespace {

// What a written or run file is known by: its last path component, also
// where the path before it is unknown ("$srcdir"/setup.sh).
std::optional<std::string_view> file_known_by(const Field& f) {
    const std::string_view base = basename(f.text);
    // "$srcdir"/setup.sh is known by setup.sh, because the unknown part lies before the last
    // slash. For /tmp/$name the last component is itself unknown, and such a file has no usable
    // name. Files of the same name in different directories share one entry.
    if (base.empty() || (!f.known && base.find_first_of("$`") != std::string_view::npos)) return std::nullopt;
    return base;
}

}  // namespace

void Walker::note_written(const Step& step, std::string_view text, Span origin) {
    // Bounded: a file that writes more is hostile, and is judged without it.
    if (written_bytes_ + text.size() > limits_.max_value_bytes * 16 ||
        written_files_.size() + written_substitutions_.size() >= 256) {
        return;
    }
    // Adds only growth to the running count: appending 3 bytes to 10 makes 14 with the line break
    // and adds 4, while replacing 10 bytes with 4 adds nothing. The count therefore does not
    // shrink when a file is overwritten.
    const auto keep = [&](Written& w, bool append) {
        const std::size_t before = w.text.size();
        if (append && !w.text.empty()) w.text += '\n';
        if (!append) w.text.clear();
        w.text += text;
        w.origin = origin;
        written_bytes_ += w.text.size() - std::min(before, w.text.size());
    };
    for (const ResolvedRedirect& r : step.redirects) {
        const RedirectOp op = r.syntax->op;
        const bool out = op == RedirectOp::Out || op == RedirectOp::Append || op == RedirectOp::Clobber;
        if (!out || r.target == nullptr || (r.syntax->fd != -1 && r.syntax->fd != 1)) continue;
        if (const auto name = file_known_by(*r.target)) keep(written_files_[std::string(*name)], op == RedirectOp::Append);
    }
    if (step.program_name == "tee") {
        const bool append = std::any_of(step.words.begin() + static_cast<std::ptrdiff_t>(step.program) + 1,
                                        step.words.end(), [](const Field& f) { return f.text == "-a"; });
        for (std::size_t i = step.program + 1; i < step.words.size(); ++i) {
            if (step.words[i].text.starts_with('-')) continue;
            if (const auto name = file_known_by(step.words[i])) keep(written_files_[std::string(*name)], append);
        }
    }
    // Text printed inside <(…) goes to whoever reads the substitution, so it is filed under its
    // number. It is appended, as several commands inside may each print a part. Only the innermost
    // substitution is looked at.
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
        if (it->substitution == none) continue;
        if (it->kind == Construct::ProcessIn) keep(written_substitutions_[it->substitution], true);
        break;
    }
}

// Finds the text of a file or substitution that was written earlier and is run by this command,
// with a flag that says whether a new shell runs it. Covers source FILE, sh FILE, sh < FILE and a
// path that is run directly.
std::optional<std::pair<Walker::Written, bool>> Walker::runs_written(const Step& step) {
    if (step.program >= step.words.size() || (written_files_.empty() && written_substitutions_.empty())) {
        return std::nullopt;
    }
    // Each text is walked once, where it first runs: a file that appends and
    // runs over and over must not be walked over and over.
    std::optional<Written> taken;
    const auto take = [&](auto& map, const auto& key) -> const Written* {
        const auto it = map.find(key);
        if (it == map.end()) return nullptr;
        // Moved out before the entry is erased, and held in `taken` so that the returned pointer
        // stays valid until the end of the function.
        taken = std::move(it->second);
        map.erase(it);
        return &*taken;
    };
    const auto lookup = [&](const Field& f) -> const Written* {
        // source <(echo …) has no file name. The number of the substitution on the piece is the
        // key under which note_written() stored the text.
        if (f.pieces.size() == 1 && f.pieces[0].kind == PieceKind::Substitution) {
            return take(written_substitutions_, f.pieces[0].substitution);
        }
        const auto base = file_known_by(f);
        return base ? take(written_files_, *base) : nullptr;
    };
    const Field& word = step.words[step.program];
    const auto args = step.words.subspan(step.program + 1);
    const Known known = known_command(step.program_name);
    const Written* text = nullptr;
    bool new_shell = true;
    if (known == Known::Source && !args.empty()) {
        text = lookup(args[0]);
        // source reads the file into the current shell, so the assignments in it stay.
        new_shell = false;
    } else if (known == Known::Shell) {
        // The first word that is not an option is the script; words after it are its arguments.
        // With -c there is no script file, and apply() has already dealt with the text by the time
        // this one would run.
        const auto operand = std::find_if(args.begin(), args.end(), [](const Field& a) { return !a.text.starts_with('-'); });
        const bool command_string = std::any_of(args.begin(), args.end(), [](const Field& a) { return a.text == "-c"; });
        if (!command_string && operand != args.end()) text = lookup(*operand);
        for (const ResolvedRedirect& r : step.redirects) {
            if (text == nullptr && !command_string && r.syntax->op == RedirectOp::In && r.target != nullptr)
                text = lookup(*r.target);
        }
    } else if (word.text.find('/') != std::string_view::npos && step.callee == nullptr) {
        text = lookup(word);  // ./setup.sh, "$srcdir"/x
    }
    if (text == nullptr) return std::nullopt;
    return std::pair(*text, new_shell);
}

}  // namespace rezedevi::shell
