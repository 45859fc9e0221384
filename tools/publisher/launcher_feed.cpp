// launcher PACKAGE PUBLISH-ROOT --version V --key MINISIGN-SECRET-KEY [--target T] [--notes TEXT]
//          [--base-url URL] [--public-key MINISIGN-PUBLIC-KEY]
//
// Publishes a launcher package: copies it to PUBLISH-ROOT/launcher/V/NAME, signs it with the minisign
// tool (NAME.minisig beside it), checks the signature as the launcher will, and writes
// PUBLISH-ROOT/launcher/latest.json last. Entries for other targets of the same version are kept.
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "shell/config.h"
#include "shell/self_update.h"
#include "util/json.h"
#include "util/minisign.h"
#include "util/semver.h"
#include "verbs.h"

namespace fs = std::filesystem;

namespace ombrax::publish {
namespace {

constexpr const char* kUsage =
    "PACKAGE PUBLISH-ROOT --version V --key MINISIGN-SECRET-KEY [--target T] [--notes TEXT] [--base-url URL] "
    "[--public-key MINISIGN-PUBLIC-KEY]";

int fail(const std::string& text) {
  std::fprintf(stderr, "ombrax-publish launcher: %s\n", text.c_str());
  return 1;
}

// File names go into the feed's URL unescaped.
bool is_plain_name(const std::string& s) {
  if (s.empty() || s == "." || s == "..") return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == '+' || c == '~';
  });
}

std::string rfc3339_utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string base64_of(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Runs the minisign tool with no terminal input: a key that wants a password fails instead of asking.
Status minisign_sign(const fs::path& key, const fs::path& file, const fs::path& sig, const std::string& comment) {
  const std::string k = key.string(), m = file.string(), x = sig.string();
  const pid_t pid = fork();
  if (pid < 0) return Err{"cannot start minisign"};
  if (pid == 0) {
    FILE* in = std::freopen("/dev/null", "r", stdin);
    (void)in;
    execlp("minisign", "minisign", "-S", "-s", k.c_str(), "-m", m.c_str(), "-x", x.c_str(), "-t", comment.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Err{WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "the minisign tool is not installed"
                                                                : "minisign could not sign (wrong key or password?)"};
  }
  return ok_status();
}

// Signs `file` into `sig_file` and checks the signature as the launcher will, so a wrong key is caught
// here and not by players. Returns the signature file's text.
Result<std::string> sign_checked(const fs::path& key_file, const fs::path& file, const fs::path& sig_file,
                                 const std::string& comment, const MinisignPublicKey& public_key) {
  if (Status st = minisign_sign(key_file, file, sig_file, comment); !st) return Err{st.error()};
  Result<std::string> sig_text = read_whole_file(sig_file);
  if (!sig_text) return Err{sig_text.error()};
  Result<MinisignSignature> sig = parse_minisign_signature(*sig_text);
  if (!sig) return Err{sig.error()};
  if (Status st = verify_minisign_file(public_key, *sig, file); !st) {
    return Err{"the new signature does not verify with the launcher's key: " + st.error()};
  }
  return sig_text;
}

// The key the signature must verify with: the given public key file, else the build's update key.
Result<MinisignPublicKey> check_key(const std::string* public_key_file) {
  if (public_key_file == nullptr) return decode_minisign_public_key(config().update_public_key);
  Result<std::string> text = read_whole_file(*public_key_file);
  if (!text) return Err{text.error()};
  return parse_minisign_public_key(*text);
}

int run(const std::vector<std::string>& args) {
  ParsedArgs a = parse_args(args, {});
  const std::string* version = a.option("version");
  const std::string* key_file = a.option("key");
  if (!a.error.empty() || a.positional.size() != 2 || !version || !key_file) {
    if (!a.error.empty()) std::fprintf(stderr, "%s\n", a.error.c_str());
    std::fprintf(stderr, "usage: ombrax-publish launcher %s\n", kUsage);
    return 2;
  }
  const std::string target = a.option("target") ? *a.option("target") : update_target();
  const std::string notes = a.option("notes") ? *a.option("notes") : "";
  std::string base_url = a.option("base-url") ? *a.option("base-url") : config().patch_base_url;
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();

  if (!parse_semver(*version)) return fail("the version must be a semantic version: " + *version);
  if (!is_plain_name(*version)) return fail("the version may hold only letters, digits and . - _ + ~: " + *version);
  if (target.empty()) return fail("the target must not be empty");
  const fs::path package = a.positional[0];
  const std::string name = package.filename().string();
  if (!is_plain_name(name)) return fail("the package's file name may hold only letters, digits and . - _ + ~: " + name);
  Result<MinisignPublicKey> public_key = check_key(a.option("public-key"));
  if (!public_key) return fail("public key: " + public_key.error());

  const fs::path launcher_root = fs::path(a.positional[1]) / "launcher";
  const fs::path dest = launcher_root / *version / name;
  const fs::path sig_file = dest.string() + ".minisig";
  Json platforms = Json::object();
  if (Result<std::string> old = read_whole_file(launcher_root / "latest.json"); old) {
    Result<Json> feed = parse_json(*old);
    // A feed of another shape (a version that is no text, say) is simply replaced.
    if (feed && feed->is_object() && feed->value("version", Json()) == *version && feed->contains("platforms") &&
        (*feed)["platforms"].is_object()) {
      platforms = (*feed)["platforms"];
    }
  }
  // Targets of one version share its folder: a package of the same name but other bytes would
  // replace another target's file under that target's feed entry.
  const std::string path_in_url = "/launcher/" + *version + "/" + name;
  for (const auto& item : platforms.items()) {
    const Json url = item.value().is_object() ? item.value().value("url", Json()) : Json();
    if (item.key() == target || !url.is_string() || !url.get_ref<const std::string&>().ends_with(path_in_url)) {
      continue;
    }
    Result<std::string> theirs = read_whole_file(dest), ours = read_whole_file(package);
    if (theirs && ours && *theirs != *ours) {
      return fail(dest.string() + " is the package of target " + item.key() +
                  "; give this target's package a file name of its own");
    }
  }
  const std::string comment = "timestamp:" + std::to_string(std::time(nullptr)) + "\tfile:" + name +
                              "\tversion:" + *version + "\ttarget:" + target;
  // Signed and checked beside its place, then moved in: a failure leaves a package the feed already
  // offers (this version published before) together with the signature that covers it.
  const fs::path staged = dest.string() + ".new", staged_sig = staged.string() + ".minisig";
  Status copied = copy_atomic(package, staged);
  Result<std::string> sig_text = copied ? sign_checked(*key_file, staged, staged_sig, comment, *public_key)
                                        : Result<std::string>(Err{copied.error()});
  std::error_code ec;
  if (sig_text) fs::rename(staged, dest, ec);
  if (sig_text && !ec) fs::rename(staged_sig, sig_file, ec);
  if (!sig_text || ec) {
    std::error_code ignored;
    fs::remove(staged, ignored);
    fs::remove(staged_sig, ignored);
    return fail(sig_text ? dest.string() + ": " + ec.message() : sig_text.error());
  }

  platforms[target] = Json{{"signature", base64_of(*sig_text)}, {"url", base_url + path_in_url}};
  Json feed = Json::object();
  feed["version"] = *version;
  feed["notes"] = notes;
  feed["pub_date"] = rfc3339_utc_now();
  feed["platforms"] = platforms;
  if (Status st = write_file_atomic(launcher_root / "latest.json", feed.dump(2) + "\n"); !st) return fail(st.error());
  std::printf("published launcher %s for %s\n", version->c_str(), target.c_str());
  return 0;
}

}  // namespace

Verb launcher_verb() {
  return {"launcher", kUsage, "publish a launcher package as version V: the file, its signature, then the feed", run};
}

}  // namespace ombrax::publish
