/*
 * Hands out one shared event object, created on first use and never deleted.
 */
#include "session/AppEvents.h"

AppEvents& AppEvents::shared()
{
    static AppEvents* const events = new AppEvents();
    return *events;
}
