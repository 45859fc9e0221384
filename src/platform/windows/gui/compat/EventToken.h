// What the WebView2 SDK's header expects of a newer Windows SDK than mingw-w64 provides: the event
// registration token of its add_/remove_ event methods (EventToken.h in the Windows SDK). Nothing of
// WebView2's own is declared here.
#pragma once

#ifndef __eventtoken_h__
#define __eventtoken_h__
typedef struct EventRegistrationToken {
  __int64 value;
} EventRegistrationToken;
#endif
