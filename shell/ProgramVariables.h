#pragma once

#include "transport/Mapi.h"

// The four automation variables that live beside the main window and outlive it.
extern mapi::Ref<mapi::Session> SendSession;
extern mapi::Ref<mapi::Session> MonitorSession;
extern mapi::Ref<mapi::Message> LastMessage;
extern mapi::Ref<mapi::AddressEntry> LastSender;

/// Clears them last, in the order LastSender, LastMessage, MonitorSession, SendSession. A refusal to let go
/// is passed on after all four are cleared.
void clearProgramVariables();
