/*
 * Keeps one shared hook set, built on the first call.
 */
#include "fleet/worker_room_hooks.h"

WorkerRoomHooks& worker_room_hooks() {
    static WorkerRoomHooks hooks;
    return hooks;
}
