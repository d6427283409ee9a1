#pragma once

#include "api/Json.h"
#include "support/ResettingServer.h"
#include "support/ScriptedAccountService.h"

#include <QString>

// The account service on loopback, answering normally or failing in the ways a real one does
// in the middle of a run. While it exists, the service client talks to it and to nothing else.
class FaultyAccountService
{
public:
    enum Fault
    {
        Silent,   // accepts, never answers (the client's time-out ends each call)
        SlowHtml, // answers after 2 s with an HTML 502 page
        Reset,    // resets every connection
        Refused,  // nothing listens any more
    };

    // The node-list key, 64 hex digits; the process's TARVELO_PAYLOAD_KEY must be set to it
    // before the first node list is decrypted.
    static const QByteArray KEY_HEX;

    FaultyAccountService();

    // Answers the node list (`node_count` nodes) and the user object (`user`).
    void answer_normally(int node_count, const Json &user);
    void inject(Fault fault);

    static Json nodes_of(int count);
    // How many calls reached the failing service since the last inject().
    int calls_seen();
    // How many of them asked for `path`; only a service that reads its calls (Silent,
    // SlowHtml) can tell, the others count none.
    int calls_to(const std::string &path);

private:
    ScriptedAccountService _service;
    ResettingServer _resetting;
    const QString _normal_url;
    Fault _fault = Silent;
};
