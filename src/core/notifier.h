#pragma once

#include <mutex>

// A change made by a request thread for the service worker to pick up. Set: lock, changed =
// true, unlock. Take: lock, read changed and clear it, unlock. Hold nothing else meanwhile.
struct ChangeNotifier {
    std::mutex mutex;
    bool changed = false;
};
