#include "trust/judges.hpp"

#include <iterator>

#include "trust/patches.hpp"

namespace rezedevi::trust {

shell::ProgramSink& Judges::begin(const ScriptFile& file, shell::FileKind kind) {
    persistence_.package_file(file.name);
    secrets_.begin_file(file.name, file.text, kind);
    persistence_.begin_file(file.name, file.text, kind);
    return *this;
}

void Judges::step(const shell::Step& step) {
    const std::uint8_t role = step.program < step.words.size() ? role_of(step.program_name) : std::uint8_t{RoleNone};
    secrets_.judge(step, role);
    persistence_.judge(step, role);
}

void Judges::heredoc(const shell::Source& source, const shell::HeredocBody& body, const shell::Field* resolved,
                     const shell::HeredocUse& use) {
    secrets_.heredoc(source, body, resolved, use);
}

void Judges::restart() {
    secrets_.restart();
    persistence_.restart();
}

void Judges::end(const shell::Program& program) {
    secrets_.end_file(program);
    persistence_.end_file(program);
}

void Judges::text_file(const ScriptFile& file) {
    persistence_.package_file(file.name);
    if (!is_patch(file.name)) return;
    std::vector<Judgement> found = judge_patch(file.name, file.text);
    std::move(found.begin(), found.end(), std::back_inserter(patches_));
}

std::vector<Judgement> Judges::finish() {
    std::vector<Judgement> all = secrets_.finish();
    std::vector<Judgement> more = persistence_.finish();
    std::move(more.begin(), more.end(), std::back_inserter(all));
    std::move(patches_.begin(), patches_.end(), std::back_inserter(all));
    return all;
}

}  // namespace rezedevi::trust
