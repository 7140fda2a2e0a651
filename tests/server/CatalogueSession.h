#pragma once

#include "ServerClient.h"

#include "zrDocuments_Intf.h"
#include "zrProducts_Intf.h"

#include <stdexcept>
#include <string>

// One demo user logged in to the test server, with the product and document
// services at hand.
struct CatalogueSession {
    CatalogueSession(const ServerProcess& server, const std::string& user, const std::string& password)
        : client(server)
    {
        session = client.login(user, password);
        if (session.empty())
            throw std::runtime_error("login refused for " + user);
    }

    std::unique_ptr<IzrProductServices> products() { return CozrProductServices::Create(client.message, client.channel); }
    std::unique_ptr<IzrDocumentServices> documents()
    {
        return CozrDocumentServices::Create(client.message, client.channel);
    }

    ServerClient client;
    std::string session;
};

// The demo users: an editor and a viewer of manufacturer 2, and company 1's
// administrator, who sees every manufacturer.
inline CatalogueSession editorOf(const ServerProcess& s) { return {s, "editor", ServerProcess::EditorPassword}; }
inline CatalogueSession viewerOf(const ServerProcess& s) { return {s, "viewer", ServerProcess::ViewerPassword}; }
inline CatalogueSession adminOf(const ServerProcess& s) { return {s, "admin", ServerProcess::AdminPassword}; }
