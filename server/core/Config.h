#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace server {

// Settings of one server installation, from a "key = value" file ('#'
// starts a comment line). Secrets (the envelope password, the demo users'
// passwords) live only here, never in the code.
struct ServerConfig {
    std::string envelopePassword;       // envelope-password
    std::string databasePath = "catalogue-server.db"; // database
    std::string listenAddress = "127.0.0.1"; // listen
    int port = 8099;                    // port
    int sessionTimeoutMinutes = 120;    // session-timeout-minutes
    size_t maxRequestBytes = size_t(64) << 20; // max-request-bytes: any body, chunked or not
    size_t maxChangesPerUpdate = 20000; // max-changes-per-update: rows one UpdateData may change
    int workerThreads = 0;              // worker-threads: calls served at once; 0 takes the machine's cores
    int requestTimeoutSeconds = 30;     // request-timeout-seconds: to receive a whole request
    int idleTimeoutSeconds = 5;         // idle-timeout-seconds: an open connection waiting for its next request
    int maxConnections = 512;           // max-connections
    int maxConnectionsPerAddress = 64;  // max-connections-per-address: 0 for no limit of its own
    int replyTimeoutSeconds = 60;       // reply-timeout-seconds: for a whole reply to be taken
    size_t maxBufferedRequestBytes = 0; // max-buffered-request-bytes: across all connections; 0: twice max-request-bytes
    int envelopeWindowSeconds = 300;    // envelope-window-seconds: how far a request's time stamp may be from the clock
    std::string updatesDirectory;       // updates-directory: installer packages served for download
    std::map<std::string, std::string> demoPasswords; // demo-password-<user> = <password>
    size_t maxRememberedEnvelopes = 1000000; // max-remembered-envelopes: envelopes the replay guard holds in memory at most
    int loginWaitSeconds = 5;           // login-wait-seconds: a login's longest wait for its password check
    size_t maxDecodedRequestBytes = 0;  // max-decoded-request-bytes: memory one request's values may take; 0: twice max-request-bytes
    bool testHooks = false;             // only from the command line

    // Raises std::runtime_error naming the file and line on a bad entry.
    static ServerConfig load(const std::string& path);
    void set(const std::string& key, const std::string& value);
    // Request bytes the server holds in memory at once.
    size_t bufferedRequestBytes() const;
    // Memory the values decoded from one request may take at most.
    size_t decodedRequestBytes() const;
};

} // namespace server
