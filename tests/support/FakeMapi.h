#pragma once

#include "transport/MailAccount.h"
#include "transport/Mapi.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

/// An in-memory messaging service for the failures no real backend produces on demand. Every member call is
/// recorded in calls ("Logon", "Resolve(false)", "Send(true)"...) and can be told to fail.
class FakeMailService {
public:
    struct SentMail {
        std::string subject;
        std::string text;
        int importance = 0;
        bool deliveryReceipt = true;
        bool readReceipt = true;
        std::vector<std::string> recipients; // resolved names, in order
        bool showDialog = false;
    };

    FakeMailService();
    ~FakeMailService();
    FakeMailService(const FakeMailService&) = delete;
    FakeMailService& operator=(const FakeMailService&) = delete;

    /// Makes every later call of that member fail (e.g. "Logon", "Logoff", "Send", "Release:Message",
    /// "CreateOleObject"), or only the call numbered nth (1-based) when nth > 0.
    void failOn(const std::string& member, int nth = 0);
    void clearFailures();

    /// Throws when the member is told to fail; records the call.
    void call(const std::string& member, const std::string& shown);

    std::vector<std::string> calls;
    std::vector<SentMail> sent;
    /// Names whose Resolve fails.
    std::set<std::string> unknownNames;
    /// Names the server refuses on an unattended Send while the mail goes to the others, with the reply
    /// "550 5.1.1 <name>: Recipient address rejected".
    std::set<std::string> refusedNames;
    std::vector<mapi::ReceivedMail> inbox;
    int sessionsCreated = 0;
    int sessionsLoggedOn = 0;

    int count(const std::string& shown) const;

private:
    struct Failure {
        int nth;
    };
    std::map<std::string, std::vector<Failure>> m_failures;
    std::map<std::string, int> m_callCounts;
    mapi::SessionFactory m_previous;
};
