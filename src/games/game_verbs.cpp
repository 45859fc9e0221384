// Command-line verbs for games.
#include <cstdio>

#include "shell/cli_app.h"
#include "shell/cli_verbs.h"

namespace ombrax {
namespace {

const char* state_label(const std::string& state) {
  if (state == "not_installed") return "설치되지 않음";
  if (state == "ready") return "플레이 가능";
  if (state == "update") return "업데이트 필요";
  if (state == "busy") return "설치 또는 복구 중";
  return state.c_str();
}

std::string text_or(const Json& v, const char* fallback) { return v.is_string() ? v.get<std::string>() : fallback; }

// `ombrax status ID`: the game_status answer as readable lines.
int run_status(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: ombrax status ID\n");
    return 2;
  }
  CliApp app(nullptr);
  Result<Json> r = call_command(app, "game_status", Json{{"id", args[0]}});
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  const Json& s = *r;
  const std::string state = s["state"].get<std::string>();
  std::printf("상태: %s (%s)\n", state_label(state), state.c_str());
  std::printf("설치된 버전: %s\n", text_or(s["local_version"], "없음").c_str());
  std::printf("최신 버전: %s\n", text_or(s["latest_version"], "알 수 없음").c_str());
  if (s["offline"].get<bool>()) {
    std::printf("오프라인: 패치 서버에 연결할 수 없어요 (%s)\n", text_or(s["offline_reason"], "").c_str());
  }
  std::printf("설치 폴더: %s\n", s["install_dir"].get<std::string>().c_str());
  return 0;
}

}  // namespace

std::vector<CliVerb> game_verbs() {
  return {{"games", "games", [](const std::vector<std::string>&) {
             CliApp app(nullptr);
             Result<Json> r = call_command(app, "list_games", Json::object());
             if (!r) {
               std::fprintf(stderr, "%s\n", r.error().c_str());
               return 1;
             }
             for (const Json& g : *r) {
               std::printf("%s\t%s (%s)\n", g["id"].get<std::string>().c_str(),
                           g["name"].get<std::string>().c_str(), g["subtitle"].get<std::string>().c_str());
             }
             return 0;
           }},
          {"status", "status ID", run_status}};
}

}  // namespace ombrax
