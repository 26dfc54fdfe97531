/*
 * Hands out sessions from one replaceable factory held in a function-local static, which creation
 * calls and replacement swaps.
 */
#include "transport/Mapi.h"

#include "transport/ProfileSession.h"

namespace mapi {
namespace {

SessionFactory& factory() {
    static SessionFactory current = createProfileSession;
    return current;
}

} // namespace

std::shared_ptr<Session> CreateOleObject(std::string_view progId) {
    if (progId != "Mapi.Session") {
        throw Error("Ung\xFCltige Klassenzeichenfolge: " + std::string(progId));
    }
    std::shared_ptr<Session> session = factory()();
    if (!session) {
        throw Error("Das Objekt Mapi.Session kann nicht erstellt werden");
    }
    return session;
}

SessionFactory setSessionFactory(SessionFactory next) {
    SessionFactory previous = std::move(factory());
    // An empty next, such as nullptr, brings back createProfileSession, so CreateOleObject does
    // not call an empty function after the move above.
    factory() = next ? std::move(next) : SessionFactory(createProfileSession);
    return previous;
}

} // namespace mapi
