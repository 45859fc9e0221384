// The Credential Manager: one generic credential per (schema, user), named "user.schema", whose blob
// is the secret as UTF-16LE without a terminating zero.
#include <windows.h>
#include <wincred.h>

#include <cstring>
#include <utility>

#include "platform/secret_store.h"
#include "platform/windows/wide.h"

namespace ombrax::platform {
namespace {

// The Credential Manager's own ceiling for a generic credential's blob (CRED_MAX_CREDENTIAL_BLOB_SIZE
// is larger in the headers than what the store accepts for this type).
constexpr size_t kMaxBlobBytes = 2560;

std::wstring target_name(const std::string& schema, const std::string& user) {
  return win::widen(user + "." + schema);
}

void wipe(void* data, size_t size) { SecureZeroMemory(data, size); }

// UTF-16 with every surrogate paired: anything else was not written by us and counts as unreadable.
bool well_formed_utf16(const wchar_t* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= n || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string secret_schema(const std::string&, const std::string& product_name) { return product_name; }

// The Credential Manager has no locked state: a credential is readable whenever the user is signed
// in to Windows. A blob we did not write reads as nothing and is left in place.
SecretLookup lookup_secret(const std::string& schema, const std::string& user) {
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(target_name(schema, user).c_str(), CRED_TYPE_GENERIC, 0, &cred)) return {};
  SecretLookup out;
  const DWORD size = cred->CredentialBlobSize;
  if (size % 2 == 0) {
    std::wstring blob(size / 2, L'\0');
    if (size > 0) std::memcpy(blob.data(), cred->CredentialBlob, size);
    if (well_formed_utf16(blob.data(), blob.size())) out = SecretLookup{SecretState::kFound, win::narrow(blob)};
    wipe(blob.data(), blob.size() * sizeof(wchar_t));
  }
  if (size > 0) wipe(cred->CredentialBlob, size);
  CredFree(cred);
  return out;
}

std::optional<std::string> read_secret(const std::string& schema, const std::string& user) {
  SecretLookup found = lookup_secret(schema, user);
  if (found.state != SecretState::kFound) return std::nullopt;
  return std::move(found.secret);
}

Status write_secret(const std::string& schema, const std::string& user, const std::string& label,
                    const std::string& secret) {
  std::wstring blob = win::widen(secret);
  const size_t bytes = blob.size() * sizeof(wchar_t);
  if (bytes > kMaxBlobBytes) {
    wipe(blob.data(), bytes);
    return Err{std::string(kSecretTooLong)};
  }
  std::wstring target = target_name(schema, user);
  std::wstring user_name = win::widen(user);
  std::wstring comment = win::widen(label);
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.UserName = user_name.data();
  cred.Comment = comment.data();
  cred.CredentialBlobSize = static_cast<DWORD>(bytes);
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  cred.Persist = CRED_PERSIST_ENTERPRISE;
  const bool ok = CredWriteW(&cred, 0) != FALSE;
  const DWORD err = ok ? 0 : GetLastError();
  wipe(blob.data(), bytes);
  if (!ok) return Err{win::error_text(err)};
  return ok_status();
}

bool delete_secret(const std::string& schema, const std::string& user) {
  if (CredDeleteW(target_name(schema, user).c_str(), CRED_TYPE_GENERIC, 0)) return true;
  return GetLastError() == ERROR_NOT_FOUND;
}

Status delete_secret_unlocking(const std::string& schema, const std::string& user) {
  if (CredDeleteW(target_name(schema, user).c_str(), CRED_TYPE_GENERIC, 0)) return ok_status();
  const DWORD err = GetLastError();
  if (err == ERROR_NOT_FOUND) return ok_status();
  return Err{win::error_text(err)};
}

}  // namespace ombrax::platform
