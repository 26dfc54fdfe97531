#pragma once

#include "transport/MailAccount.h"
#include "transport/Mapi.h"

#include <functional>
#include <memory>
#include <string>

// The service's object model over mail accounts: a session logs on to the account a profile name opens.
namespace mapi {

using AccountOpener = std::function<std::unique_ptr<MailAccount>(const std::string& profileName)>;

/// The object model over the accounts opener gives for a profile name; createProfileSession() passes
/// openAccount. Lets tools and tests drive the model over an account of their own.
std::shared_ptr<Session> createAccountSession(AccountOpener opener);

/// The service's own sessions: profiles from profiles.ini, else the local mailbox.
std::shared_ptr<Session> createProfileSession();

} // namespace mapi
