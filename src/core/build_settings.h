#pragma once
// The settings fixed when the app is built (cmake/build_settings.cmake). Their
// values are defined in one small generated file, so that a build that changes
// one, as each release's version does, compiles only that file again.
namespace korvalent::core::build_settings {
extern const char* const kProductName;
inline constexpr const char* kMainExecutableName = "korvalent-desktop";
extern const char* const kVersion;
extern const char* const kBundleId;
extern const char* const kWebOrigin;
extern const char* const kUpdateEndpoint;
extern const char* const kUpdatePublicKey;
extern const long kUpdateFirstCheckSeconds;
extern const long kUpdateIntervalSeconds;
extern const bool kUpdateAllowInsecureTransport;
extern const char* const kOpenAiSignInOrigin;
extern const char* const kOpenAiApiOrigin;
extern const char* const kOpenAiClientId;
// The repository root as it was when this program was built; the gateway's
// development build is found under it.
extern const char* const kRepositoryRoot;
}  // namespace korvalent::core::build_settings
