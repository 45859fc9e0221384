// The SDK ships its options object only as a WRL class, which mingw-w64 cannot build; these small COM
// objects implement the SDK's own option interfaces instead.
#include "platform/windows/gui/environment_options_webview2.h"

#include <vector>

namespace ombrax::platform::webview2 {
namespace {

// Reference counting shared by the objects below.
class RefCounted {
 protected:
  ULONG add_ref() { return InterlockedIncrement(&refs_); }
  // Self is the final class, because RefCounted has no virtual destructor and a delete through it
  // would not run the derived destructor.
  template <typename Self>
  ULONG release(Self* self) {
    // The decision uses the decrement's own result; reading refs_ again could see another thread's
    // change or an object already deleted. With refs_ at 2, one release returns 1 and the next
    // deletes the object and returns 0.
    const ULONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete self;
    return left;
  }

 private:
  // Starts at 1 because the creator already owns a reference, so a new object has to go into a
  // ComPtr through Attach, which does not count it again.
  LONG refs_ = 1;
};

// Shared by the string getters: the caller receives its own copy and must free it. A null copy is
// reported as lack of memory.
HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = co_string(text);
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// One scheme's settings. The name is fixed at construction, since the interface has only a getter
// for it; flags and origins can change later.
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration, RefCounted {
 public:
  explicit SchemeRegistration(std::wstring scheme) : scheme_(std::move(scheme)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2CustomSchemeRegistration)) {
      *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
      // The pointer handed out carries its own reference, which the caller must release.
      add_ref();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(this); }

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return copy_out(scheme_, name); }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = secure_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
    secure_ = value;
    return S_OK;
  }
  // Both outputs are cleared before anything can fail, so an error or an empty list leaves a count
  // of 0 and a null pointer. The array and each string in it are separate allocations that pass to
  // the caller.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (count == nullptr || origins == nullptr) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    if (origins_.empty()) return S_OK;
    auto* list = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * origins_.size()));
    if (list == nullptr) return E_OUTOFMEMORY;
    for (size_t i = 0; i < origins_.size(); ++i) list[i] = co_string(origins_[i]);
    *count = static_cast<UINT32>(origins_.size());
    *origins = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
    origins_.clear();
    // A null entry is stored as an empty string, since a wstring cannot be built from null; the
    // stored count still equals the count passed in.
    for (UINT32 i = 0; i < count; ++i) origins_.emplace_back(origins[i] != nullptr ? origins[i] : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = authority_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
    authority_ = value;
    return S_OK;
  }

 private:
  // The destructor is private so that objects end only through their reference count; RefCounted
  // needs friendship for its delete to compile.
  friend class RefCounted;
  ~SchemeRegistration() = default;
  std::wstring scheme_;
  BOOL secure_ = FALSE;
  BOOL authority_ = FALSE;
  std::vector<std::wstring> origins_;
};

// Both option interfaces sit on one object and share a single count, so a reference taken through
// one keeps the other valid.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4,
                                 RefCounted {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // IUnknown is always answered with the first base. COM compares objects by that pointer, and
    // each of the two bases has an IUnknown part at a different address.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    add_ref();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(this); }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_out(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    // Null clears the text, as assigning a null pointer to a wstring is undefined.
    arguments_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_out(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_version_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;  // the page signs in through the user's own browser, never with the OS account
    return S_OK;
  }
  // The value is accepted and dropped, so the getter keeps reporting FALSE whatever was set.
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

  // Same contract as GetAllowedOrigins: cleared outputs first, then an array that the caller
  // frees.
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (count == nullptr || registrations == nullptr) return E_POINTER;
    *count = 0;
    *registrations = nullptr;
    if (schemes_.empty()) return S_OK;
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*) * schemes_.size()));
    if (list == nullptr) return E_OUTOFMEMORY;
    for (size_t i = 0; i < schemes_.size(); ++i) {
      list[i] = schemes_[i].Get();
      // Each entry gets a reference for the caller, on top of the one schemes_ holds, so the
      // caller must release the entries as well as free the array.
      list[i]->AddRef();
    }
    *count = static_cast<UINT32>(schemes_.size());
    *registrations = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
      UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
    // The new list replaces the old one; clearing releases the references held so far.
    schemes_.clear();
    for (UINT32 i = 0; i < count; ++i) schemes_.emplace_back(registrations[i]);
    return S_OK;
  }

 private:
  friend class RefCounted;
  ~EnvironmentOptions() = default;
  std::wstring arguments_;
  std::wstring language_;
  // Reported until put_TargetCompatibleBrowserVersion replaces it; passing null there leaves an
  // empty string, not this default.
  std::wstring target_version_ = OMBRAX_WEBVIEW2_TARGET_VERSION;
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(const std::wstring& browser_arguments,
                                                                 const std::wstring& asset_scheme) {
  ComPtr<EnvironmentOptions> options;
  // Attach takes over the initial count of 1; counting again here would leave the object with a
  // reference nobody releases.
  options.Attach(new EnvironmentOptions());
  options->put_AdditionalBrowserArguments(browser_arguments.c_str());
  ComPtr<ICoreWebView2CustomSchemeRegistration> scheme;
  scheme.Attach(new SchemeRegistration(asset_scheme));
  // Secure: the page is a secure context (media autoplay, https images); with an authority, so
  // "ombrax-ui://app" is an origin of its own.
  scheme->put_TreatAsSecure(TRUE);
  scheme->put_HasAuthorityComponent(TRUE);
  ICoreWebView2CustomSchemeRegistration* list[] = {scheme.Get()};
  // The options keep their own reference to the registration, so it outlives the local pointer and
  // array.
  options->SetCustomSchemeRegistrations(1, list);
  ComPtr<ICoreWebView2EnvironmentOptions> out;
  // Detach gives up the reference without releasing it and Attach adopts it, so the count stays 1
  // through the change of pointer type.
  out.Attach(static_cast<ICoreWebView2EnvironmentOptions*>(options.Detach()));
  return out;
}

}  // namespace ombrax::platform::webview2
