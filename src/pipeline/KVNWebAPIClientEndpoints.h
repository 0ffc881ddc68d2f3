/*
 * Constants for code-mapping uploads: the request timeout, HTTP method and MIME type, the header
 * names and their fixed values, the multipart field names and type values, and the client's
 * versions. The accessors below resolve the endpoint, user agent and developer token at run time.
 */
#pragma once

#include <string>

// Passed as the timeout of every code-mapping request.
inline constexpr double KVNWebAPIClientDefaultTimeout = 15.0;

// The same path that the upload operation builds by concatenation, with the platform in place of
// %@.
inline constexpr const char* KVNNetworkRequestEndpointFormatDSYMUpload =
    "/api/v3/platforms/%@/code_mappings";
inline constexpr const char* KVNNetworkRequestHTTPMethodPOST = "POST";
inline constexpr const char* KVNNetworkRequestMIMETypeApplicationZip = "application/zip";
inline constexpr const char* KVNNetworkRequestHeaderFieldUserAgent = "User-Agent";
inline constexpr const char* KVNNetworkRequestHeaderFieldDeveloperToken =
    "X-Korvane-Developer-Token";
inline constexpr const char* KVNNetworkRequestHeaderFieldClientID = "X-Korvane-API-Client-Id";
inline constexpr const char* KVNNetworkRequestHeaderFieldDisplayVersion =
    "X-Korvane-API-Client-Display-Version";
inline constexpr const char* KVNNetworkRequestHeaderFieldAPIKey = "X-KORVANE-API-KEY";
inline constexpr const char* KVNNetworkRequestHeaderFieldClientType = "X-Korvane-API-Client-Type";
inline constexpr const char* KVNNetworkRequestHeaderFieldBuildVersion =
    "X-Korvane-API-Client-Build-Version";
// Fixed values sent in the client-id and client-type headers.
inline constexpr const char* KVNNetworkRequestHeaderValueClientID = "com.korvane.mac";
inline constexpr const char* KVNNetworkRequestHeaderValueClientTypeMacApp = "Korvane for Mac";
inline constexpr const char* KVNNetworkCodeMappingUploadMultipartFieldProjectID =
    "project[identifier]";
inline constexpr const char* KVNNetworkCodeMappingUploadMultipartFieldProjectBuildVersion =
    "project[build_version]";
inline constexpr const char* KVNNetworkCodeMappingUploadMultipartFieldProjectDisplayVersion =
    "project[display_version]";
inline constexpr const char* KVNNetworkCodeMappingUploadMultipartFieldClientVersion =
    "com_korvane_mac_version";
inline constexpr const char* KVNNetworkCodeMappingUploadMultipartFieldCodeMappingType =
    "code_mapping[type]";
// These "[]" fields repeat once per executable, and each identifier is followed by its
// architecture, so the n-th of each describe the same slice.
inline constexpr const char* KVNNetworkCodeMappingUploadMultipartFieldCodeMappingID =
    "code_mapping[executables][][identifier]";
inline constexpr const char* KVNNetworkCodeMappingUploadMultipartFieldCodeMappingArchitecture =
    "code_mapping[executables][][arch]";
// The file part's field. The cSYM upload names its file "<unique>.gz" and the dSYM upload
// "<unique>/gz".
inline constexpr const char* KVNNetworkCodeMappingUploadMultipartFieldFileName =
    "code_mapping[file]";
// Values of the type field: the whole zipped bundle versus one slice's gzipped cSYM.
inline constexpr const char* KVNNetworkCodeMappingUploadMultipartValueCodeMappingTypeDSYM = "dsym";
inline constexpr const char* KVNNetworkCodeMappingUploadMultipartValueCodeMappingTypeCSYM = "csym";

// Sent both as the display-version header and as the client-version multipart field; the build
// version goes only in its header.
inline constexpr const char* KVNNetworkClientDisplayVersion = "1.0.0";
inline constexpr const char* KVNNetworkClientBuildVersion = "1";

// The default code-mapping service origin, and the developer token sent with every upload. The
// token is a setting (MAPSEND_DEVELOPER_TOKEN) whose default is the token the service expects.
inline constexpr const char* KVNWebAPIClientDefaultCMEndpoint = "https://api.korvane.com";
inline constexpr const char* KVNWebAPIClientDefaultDeveloperToken =
    "4e2c8a61f0b39d57c1e8a20b6d4f93c75a0e1b82";

struct KVNWebAPIClientEndpoints {
    // "KorvaneAPIEndpoint" from the information dictionary, then from the environment, else the
    // default origin. Taken as it stands.
    static std::string CMEndpoint();
    // "Korvane for Mac/" and the information dictionary's short version ("(null)" when absent).
    static std::string userAgent();
    // MAPSEND_DEVELOPER_TOKEN from the environment, else the default token. Unlike the endpoint,
    // the information dictionary is never consulted.
    static std::string developerToken();
};
