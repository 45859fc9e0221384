# CPACK_PROJECT_CONFIG_FILE of a development build: cpack (and every package target) reads it first.
message(FATAL_ERROR "This build has OMBRAX_DEV_OVERRIDES=ON: its launcher trusts the test keys and lets "
  "environment variables replace its servers and keys. Package a release build instead "
  "(-DOMBRAX_DEV_OVERRIDES=OFF; see \"Making a release\" in README.md).")
