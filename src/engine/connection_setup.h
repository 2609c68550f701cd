#pragma once
// How a connection is set up from the program options, and how the credentials written in an
// address ("scheme://user:password@host/...") are taken out of it. The queue's connections
// and a single transfer of quillmoor-cli fetch are set up by these same rules.
#include <string>

namespace qm::net {
class DownloadConnection;
}  // namespace qm::net
namespace qm::store {
struct ProgramOptions;
}  // namespace qm::store
namespace qm::engine {

// What every connection shares: the user agent, untrusted certificates, the proxy's user name
// and password. Set once when the engine starts.
void ApplySharedConnectionOptions(const store::ProgramOptions& options);

// One connection's settings from the options: the proxy, the time-out and passive FTP.
void ApplyConnectionOptions(net::DownloadConnection& connection, const store::ProgramOptions& options);

// "user:password" as written before an address's host: the name, and the password after the
// first ":" (a name alone has no password). With decodeEscapes, "%XX" escapes are decoded.
void SplitUserPassword(const std::string& text, std::string& user, std::string& password, bool decodeEscapes = false);

// The address without "user:password@" before its host (the last "@" before the path), with
// the user and password split out of it and their "%" escapes decoded. An address without
// credentials is returned as it is and leaves user and password untouched.
std::string WithoutCredentials(const std::string& url, std::string& user, std::string& password);

}  // namespace qm::engine
