// The thirteen threat and command patterns the scanner scores PKGBUILDs with,
// in table order, as the regex tests and the benchmark use them. The hosts of
// rule 7 are the scorer's choice; four real anonymous upload and paste
// services stand in for them here.
#pragma once

#include <string>
#include <vector>

namespace rezedevi::regex::testdata {

inline const std::vector<std::string> threat_patterns = {
    R"((?i)(npm|bun)\s+install\s+.*(atomic|lockfile|digest|js-|crypto|steal|exfil))",
    R"((?i)(curl|wget).*\|\s*(bash|sh|eval|exec)\b)",
    R"((?i)(curl|wget)\>.*\.\w+\s*;\s*chmod.*\+x)",
    R"((?i)base64\s+-d\s*\|)",
    R"((?i)eval\s*\$)",
    R"((?i)\$\(.*\b(curl|wget|fetch)\b.*\))",
    R"((?i)(transfer\.sh|0x0\.st|file\.io|termbin\.com))",
    R"((?i)systemctl\s+(enable|start|restart).*\.(service|timer))",
    R"((?i)mkdir\s+-p\s+/var/lib/.*\s*\&\&\s*cp)",
    R"((?i)(\.mozilla|\.config/google-chrome|\.config/chromium|\.ssh|gnupg))",
    R"((?i)bpf\(|bpf_syscall|libbpf|bcc)",
    R"((?i)\b(nc|netcat|ncat|socat)\b)",
    R"((?i)\b(rev|ruby|perl|python|python3)\s+-c\b)",
};

}  // namespace rezedevi::regex::testdata
