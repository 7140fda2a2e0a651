#include "OpenedEnvelopes.h"

#include <arpa/inet.h>

#include <cstring>
#include <iostream>

namespace server {

std::string envelopeSender(const std::string& peer)
{
    in6_addr v6{};
    if (peer.find(':') == std::string::npos || inet_pton(AF_INET6, peer.c_str(), &v6) != 1)
        return peer;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, v6.s6_addr + 12, text, sizeof text);
        return text;
    }
    std::memset(v6.s6_addr + 8, 0, 8);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}

std::string openedEnvelopesPath(const std::string& databasePath)
{
    if (databasePath.empty() || databasePath == ":memory:" || databasePath.rfind("file:", 0) == 0)
        return {};
    return databasePath + "-envelopes";
}

OpenedEnvelopes::OpenedEnvelopes(const std::string& path) : db_(path)
{
    // Kept through a crash of the process, not through a power cut: see the header.
    db_.execute("PRAGMA synchronous = NORMAL");
    // One tree, in time-stamp order: a write mostly adds to its last page,
    // and old rows leave from its start. Nothing looks a nonce up here.
    db_.execute("CREATE TABLE IF NOT EXISTS opened_envelopes (stamp INTEGER NOT NULL, nonce BLOB NOT NULL, "
                "sender TEXT NOT NULL, PRIMARY KEY (stamp, nonce)) WITHOUT ROWID");
}

std::vector<remoting::ReplayGuard::Opened> OpenedEnvelopes::load(int64_t since)
{
    std::lock_guard lock(mutex_);
    std::vector<remoting::ReplayGuard::Opened> out;
    auto q = db_.prepare("SELECT stamp, nonce, sender FROM opened_envelopes WHERE stamp >= ? ORDER BY stamp");
    q.bind(1, since);
    while (q.step()) {
        const auto nonce = q.blob(1);
        if (nonce.size() != std::tuple_size_v<remoting::ReplayGuard::Nonce>)
            continue;
        remoting::ReplayGuard::Opened opened;
        opened.stamp = q.integer(0);
        std::copy(nonce.begin(), nonce.end(), opened.nonce.begin());
        opened.sender = q.text(2);
        out.push_back(std::move(opened));
    }
    return out;
}

void OpenedEnvelopes::keep(std::span<const remoting::ReplayGuard::Opened> added,
                           std::span<const remoting::ReplayGuard::Opened> dropped, int64_t before) noexcept
{
    std::lock_guard lock(mutex_);
    try {
        Transaction tx(db_);
        {
            auto insert = db_.prepare("INSERT OR REPLACE INTO opened_envelopes(nonce, stamp, sender) VALUES (?, ?, ?)");
            for (const auto& opened : added) {
                insert.bindBlob(1, std::vector<uint8_t>(opened.nonce.begin(), opened.nonce.end()))
                    .bind(2, opened.stamp)
                    .bind(3, opened.sender)
                    .run();
                insert.reset();
            }
        }
        if (!dropped.empty()) {
            auto remove = db_.prepare("DELETE FROM opened_envelopes WHERE stamp = ? AND nonce = ?");
            for (const auto& opened : dropped) {
                remove.bind(1, opened.stamp)
                    .bindBlob(2, std::vector<uint8_t>(opened.nonce.begin(), opened.nonce.end()))
                    .run();
                remove.reset();
            }
        }
        // Old rows leave once a second, not with every write.
        if (before >= swept_ + 1000) {
            db_.prepare("DELETE FROM opened_envelopes WHERE stamp < ?").bind(1, before).run();
            swept_ = before;
        }
        tx.commit();
    } catch (const std::exception& e) {
        // The guard still refuses what it holds in memory; only a restart
        // would forget these. Said once a minute, not for every request.
        const auto now = std::chrono::steady_clock::now();
        if (now - lastReport_ >= std::chrono::minutes(1)) {
            lastReport_ = now;
            std::cerr << "server: cannot keep the envelopes opened: " << e.what() << std::endl;
        }
    }
}

} // namespace server
