#!/usr/bin/env bash
# Restores the pinned WebView2 SDK (packaging/windows/webview2/webview2-sdk.csproj) from NuGet with
# the .NET SDK's own client into a cache beside the Windows libraries
# ($OMBRAX_WEBVIEW2_CACHE, default /var/cache/ombrax/webview2) and prints the package's build/native
# folder (include/WebView2.h, x64/WebView2Loader.dll), which the Windows build takes as
# OMBRAX_WEBVIEW2_SDK. Prints nothing and exits 0 where dotnet is missing: the Windows build then
# leaves the window out.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
project="$here/packaging/windows/webview2/webview2-sdk.csproj"
cache="${OMBRAX_WEBVIEW2_CACHE:-/var/cache/ombrax/webview2}"
version="$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' "$project")"
native="$cache/packages/microsoft.web.webview2/$version/build/native"

if [ ! -f "$native/include/WebView2.h" ]; then
  if ! command -v dotnet >/dev/null 2>&1; then
    echo "webview2-sdk: no dotnet on this machine; the Windows build leaves the window out" >&2
    exit 0
  fi
  mkdir -p "$cache"
  # The project is copied out of the checkout so the restore's obj/ folder never lands in it.
  work="$(mktemp -d "$cache/restore-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  cp "$project" "$work/"
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$work/$(basename "$project")" --packages "$cache/packages" >&2
fi
for f in include/WebView2.h include/WebView2EnvironmentOptions.h x64/WebView2Loader.dll; do
  [ -f "$native/$f" ] || { echo "webview2-sdk: $native/$f is missing after the restore" >&2; exit 1; }
done
echo "$native"
