/*
 * Matches text by walking a table of transitions that is filled in as the walk needs them.
 * find_end and find_start reset the give-up counters, take a start state and then follow one
 * transition per character. A missing transition goes through compute, which gathers leaves with
 * follow, consumes the character in step and has intern look up or store the resulting state.
 * Storing may clear the whole cache, which voids the ids taken earlier, so a walk carries on with
 * the id just returned.
 */
#include "regex/lazy_dfa.hpp"

#include <algorithm>

#include "regex/walk.hpp"

namespace rezedevi::regex {
namespace {

// A search gives up once the cache was cleared this often and the last
// clear brought fewer than this many bytes of progress per state it held.
constexpr std::size_t min_clears_before_giving_up = 3;
constexpr std::size_t min_bytes_per_state = 10;

// Backward searches move towards smaller positions, so the unsigned difference is taken whichever
// way round it is not negative.
std::size_t distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

}  // namespace

LazyDfa::LazyDfa(const Program& program, const Alphabet& alphabet, Direction direction,
                 bool watch_idle, std::size_t cache_bytes)
    : program_(&program),
      alphabet_(&alphabet),
      forward_(direction == Direction::Forward),
      watch_idle_(watch_idle && forward_),
      uses_text_start_(program.has_text_start),
      uses_words_(program.has_word_looks),
      stride_(alphabet.size() + 1),
      budget_(cache_bytes),
      seen_(program.insts.size(), 0) {
    std::fill(std::begin(starts_), std::end(starts_), unknown);
    // The size must stay a power of two, as find_slot masks hashes with size - 1; grow_slots keeps
    // this by doubling.
    slots_.assign(64, 0);
}

// Resets the counters make_room judges by; the cached states stay and serve the next search.
void LazyDfa::begin_search(std::size_t pos) {
    clears_ = 0;
    pos_at_clear_ = pos;
}

// A bit the program never asks about stays 0, so that positions differing only in it share one
// state.
std::uint8_t LazyDfa::flags(bool text_edge, bool word_behind) const {
    std::uint8_t out = 0;
    if (uses_text_start_ && text_edge) out |= at_text_start;
    if (uses_words_ && word_behind) out |= after_word;
    return out;
}

LazyDfa::Outcome LazyDfa::find_end(std::string_view text, std::size_t from,
                                   StartPositions& starts) {
    using Kind = Outcome::Kind;
    const std::size_t n = text.size();
    if (from > n) return {};
    begin_search(from);
    const bool every = starts.every();
    std::size_t pos = walk::align(text, from);
    if (!every && (pos = starts.next(pos)) == no_position) return {};
    // The start state depends on what lies before p, so it has to be chosen anew after each skip.
    const auto start_at = [&](std::size_t p) {
        return start_state(flags(p == 0, uses_words_ && walk::word_before(text, p)), p);
    };
    const Alphabet::Step end_of_text{alphabet_->end_of_text(), 0};
    std::size_t idle_at = pos, end = no_position;
    StateId cur = start_at(pos);
    if (cur & quit_tag) return {Kind::GaveUp};
    for (;;) {
        pos = ascii_run(text, pos, cur);
        const Alphabet::Step step = pos < n ? alphabet_->at(text, pos) : end_of_text;
        const StateId t = transition(cur, step.cls, pos);
        if (t & quit_tag) return {Kind::GaveUp};
        // A later end replaces an earlier one: after a match only threads of higher priority live
        // on. This is tested before dead_tag because one transition can carry both.
        if (t & match_tag) end = pos;
        if (t & dead_tag) break;  // the end of the text always leads there
        if (t & idle_tag) {
            idle_at = pos + step.length;
            const std::size_t next = every ? idle_at : starts.next(idle_at);
            // A match drops the restart, so no idle transition comes after one: `end` is still
            // unset here and the result is NoMatch.
            if (next == no_position) break;
            if (next != idle_at) {  // nothing alive: skip to where a match may start
                pos = idle_at = next;
                if ((cur = start_at(pos)) & quit_tag) return {Kind::GaveUp};
                continue;
            }
        }
        cur = t & ~tags;
        pos += step.length;
    }
    if (end == no_position) return {};
    return {Kind::Found, end, idle_at};
}

// The hot loop: steps over ASCII characters while the transitions are
// known and untagged; returns where it stopped, `cur` the state there.
std::size_t LazyDfa::ascii_run(std::string_view text, std::size_t pos, StateId& cur) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const StateId* table = table_.data();
    const std::uint16_t* ascii = alphabet_->ascii_classes();
    StateId s = cur;
    while (pos < n && bytes[pos] < 0x80) {
        const StateId t = table[s + ascii[bytes[pos]]];
        // An unknown entry has all bits set, so it stops the run too. The character is not
        // consumed; the caller looks it up again through transition().
        if (t & tags) break;
        s = t;
        ++pos;
    }
    cur = s;
    return pos;
}

LazyDfa::Outcome LazyDfa::find_start(std::string_view text, std::size_t end, std::size_t lowest) {
    using Kind = Outcome::Kind;
    const std::size_t n = text.size();
    begin_search(end);
    const Alphabet::Step end_of_text{alphabet_->end_of_text(), 0};
    std::size_t pos = end, start = no_position;
    // Backwards, the character behind the walk is the one at `end`, and the edge it starts from is
    // the end of the text.
    const bool word_behind =
        uses_words_ && end < n && walk::is_word_char(text::utf8::decode(text, end).code_point);
    StateId cur = start_state(flags(end == n, word_behind), end);
    if (cur & quit_tag) return {Kind::GaveUp};
    for (;;) {
        const Alphabet::Step step = pos > 0 ? alphabet_->before(text, pos) : end_of_text;
        const StateId t = transition(cur, step.cls, pos);
        if (t & quit_tag) return {Kind::GaveUp};
        if (t & match_tag) start = pos;
        // Tested after the match tag, so that a match starting exactly at `lowest` still counts.
        if ((t & dead_tag) || pos == lowest) break;
        cur = t & ~tags;
        pos -= step.length;
    }
    if (start == no_position) return {};
    return {Kind::Found, start, start};
}

LazyDfa::StateId LazyDfa::start_state(std::uint8_t flags, std::size_t pos) {
    if (starts_[flags] != unknown) return starts_[flags];
    // Forwards, the restart marker renews itself at each position; backwards, a single thread
    // starts at `end`, which anchors the search there.
    next_list_.assign(1, forward_ ? restart : program_->start);
    const StateId id = intern(flags, next_list_, pos);
    // A quit result is not kept, or later searches would give up at once. Storing after intern
    // matters, since a clear inside it resets starts_.
    if (!(id & quit_tag)) starts_[flags] = id;
    return id;
}

LazyDfa::StateId LazyDfa::transition(StateId from, std::uint32_t cls, std::size_t pos) {
    const StateId t = table_[from + cls];
    return t == unknown ? compute(from, cls, pos) : t;
}

// The transition out of state `from` on class `cls`: the empty transitions
// of its threads followed in priority order (now that the next character is
// known), then the character consumed.
LazyDfa::StateId LazyDfa::compute(StateId from, std::uint32_t cls, std::size_t pos) {
    const State state = states_[from / stride_];
    const bool end_of_text = cls == alphabet_->end_of_text();
    const LookContext at{(state.flags & at_text_start) != 0, end_of_text,
                         (state.flags & after_word) != 0,
                         !end_of_text && alphabet_->is_word(cls)};
    next_generation();
    leaves_.clear();
    bool matched = false, restart_alive = false;
    for (std::uint32_t i = 0; i < state.list_size; ++i) {
        const std::uint32_t pc = lists_[state.list_begin + i];
        if (follow(pc == restart ? program_->start : pc, at, matched)) break;
        // The restart stands last in a list, so this ends up true only if it was reached and not
        // cut off by a match.
        restart_alive = pc == restart;
    }
    const std::size_t clears_before = clears_total_;
    StateId next = end_of_text ? dead_tag : step(cls, restart_alive, pos);
    if (next & quit_tag) return next;
    if (matched) next |= match_tag;
    if (clears_total_ == clears_before) table_[from + cls] = next;  // else `from` is gone
    return next;
}

// Adds the Char leaves reachable from `pc` to leaves_, as PikeVm::add does.
// Returns true when the rest is cut off: forwards, threads behind a match
// have lower priority than it and can never be reported.
bool LazyDfa::follow(std::uint32_t pc, const LookContext& at, bool& matched) {
    return follow_empty(*program_, pc, at, seen_, generation_, stack_, [&](std::uint32_t leaf) {
        if (program_->insts[leaf].op == Inst::Op::Char) {
            leaves_.push_back(leaf);
            return false;
        }
        matched = true;
        return forward_;
    });
}

// The state after the Char leaves consume a character of class `cls`.
LazyDfa::StateId LazyDfa::step(std::uint32_t cls, bool restart_alive, std::size_t pos) {
    const char32_t c = alphabet_->representative(cls);
    // follow() left its marks in the same seen_, so they must be outdated before it is used for
    // targets.
    next_generation();
    next_list_.clear();
    for (const std::uint32_t pc : leaves_) {
        const Inst& inst = program_->insts[pc];
        // Of several threads reaching one instruction the first stays, which is the one of highest
        // priority.
        if (!program_->classes[inst.arg].contains(c) || seen_[inst.next] == generation_) continue;
        seen_[inst.next] = generation_;
        next_list_.push_back(inst.next);
    }
    if (restart_alive) next_list_.push_back(restart);
    if (next_list_.empty()) return dead_tag;
    const bool idle = watch_idle_ && next_list_.size() == 1 && restart_alive;
    const std::uint8_t flags = uses_words_ && alphabet_->is_word(cls) ? after_word : 0;
    const StateId id = intern(flags, next_list_, pos);
    return idle && !(id & quit_tag) ? id | idle_tag : id;
}

LazyDfa::StateId LazyDfa::intern(std::uint8_t flags, const std::vector<std::uint32_t>& list,
                                 std::size_t pos) {
    if (const std::uint32_t* slot = find_slot(flags, list); *slot != 0)
        return (*slot - 1) * stride_;
    // A state costs its record, its list, its row and two hash slots.
    const std::size_t bytes = sizeof(State) + (list.size() + stride_ + 2) * sizeof(std::uint32_t);
    const bool ids_left = (states_.size() + 1) * stride_ < quit_tag;  // ids stay below the tags
    if ((used_ + bytes > budget_ || !ids_left) && !make_room(bytes, pos)) return quit_tag;
    // Read after make_room, which may have emptied states_ and so changed the index.
    const auto index = static_cast<std::uint32_t>(states_.size());
    states_.push_back({static_cast<std::uint32_t>(lists_.size()),
                       static_cast<std::uint32_t>(list.size()), flags});
    lists_.insert(lists_.end(), list.begin(), list.end());
    table_.resize(table_.size() + stride_, unknown);
    used_ += bytes;
    // At most half the slots are in use, so probing always meets an empty one. With 64 slots, the
    // 33rd state gives 66 > 64 and doubles them to 128.
    if (2 * states_.size() > slots_.size()) grow_slots();
    *find_slot(flags, list) = index + 1;
    return index * stride_;
}

// Returns the slot holding this state, or the empty slot where it belongs. The pointer is void
// once slots_ grows.
std::uint32_t* LazyDfa::find_slot(std::uint8_t flags, const std::vector<std::uint32_t>& list) {
    std::uint64_t h = 0x9E3779B97F4A7C15u * (flags + 1);
    for (const std::uint32_t pc : list) h = (h ^ pc) * 0x100000001B3u;
    // Brings high bits down into the low ones, which are all the mask keeps.
    h ^= h >> 29;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        if (slots_[i] == 0) return &slots_[i];
        const State& s = states_[slots_[i] - 1];
        if (s.flags == flags && s.list_size == list.size() &&
            std::equal(list.begin(), list.end(), lists_.begin() + s.list_begin))
            return &slots_[i];
    }
}

// A state's slot depends on the mask, so every state is entered again, the one intern just added
// included.
void LazyDfa::grow_slots() {
    slots_.assign(slots_.size() * 2, 0);
    std::vector<std::uint32_t> list;
    for (std::uint32_t i = 0; i < states_.size(); ++i) {
        const State& s = states_[i];
        list.assign(lists_.begin() + s.list_begin, lists_.begin() + s.list_begin + s.list_size);
        *find_slot(s.flags, list) = i + 1;
    }
}

// Clears the cache for a state of `bytes`, unless the search is thrashing.
bool LazyDfa::make_room(std::size_t bytes, std::size_t pos) {
    if (bytes > budget_) return false;
    // The first three clears of a search are free. After that, with 500 states held, fewer than
    // 5000 bytes since the last clear means giving up.
    if (clears_ >= min_clears_before_giving_up &&
        distance(pos, pos_at_clear_) < min_bytes_per_state * states_.size())
        return false;
    clear();
    ++clears_;
    pos_at_clear_ = pos;
    return true;
}

// Start states are row offsets and go with the table. clears_total_ is never reset, which lets
// compute notice that its row has vanished.
void LazyDfa::clear() {
    states_.clear();
    lists_.clear();
    table_.clear();
    std::fill(slots_.begin(), slots_.end(), 0);
    std::fill(std::begin(starts_), std::end(starts_), unknown);
    used_ = 0;
    ++clears_total_;
}

void LazyDfa::next_generation() {
    if (++generation_ == 0) {  // wrapped: old stamps could look current
        std::fill(seen_.begin(), seen_.end(), 0);
        // 0 is the stamp of instructions not visited yet, so it is never a current generation.
        generation_ = 1;
    }
}

}  // namespace rezedevi::regex
