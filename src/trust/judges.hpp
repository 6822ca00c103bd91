// The analyses that judge what the commands of a package's build files do
// (stolen secrets, persistence, patches), riding on the walk that the scorer
// makes of each file anyway; their findings come once every file is read.
#pragma once

#include <vector>

#include "shell/model.hpp"
#include "trust/judgement.hpp"
#include "trust/patterns.hpp"
#include "trust/persistence.hpp"
#include "trust/secrets.hpp"

namespace rezedevi::trust {

// The judges need the steps only: one sink hands each to both, and the
// walk's other events cost it nothing.
class Judges : public shell::ProgramSink {
public:
    // Before the walk of `file`, read as bash reads a file of `kind`: the
    // sink to walk it with.
    shell::ProgramSink& begin(const ScriptFile& file, shell::FileKind kind);
    void heredoc(const shell::Source& source, const shell::HeredocBody& body, const shell::Field* resolved,
                 const shell::HeredocUse& use) override;
    void step(const shell::Step& step) override;
    void restart() override;
    // After that walk, with the file's program.
    void end(const shell::Program& program);
    // A file that is read as text, not run.
    void text_file(const ScriptFile& file);
    // Everything found, secrets first, then persistence, then patches.
    std::vector<Judgement> finish();

private:
    SecretsJudge secrets_;
    PersistenceJudge persistence_;
    std::vector<Judgement> patches_;
};

}  // namespace rezedevi::trust
