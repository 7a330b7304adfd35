/*
 * Keeps observers in a token-keyed map under one mutex. Post delivers at once on the UI thread, or
 * queues the delivery through the toolkit. Deliver copies the matching observers first, then calls
 * them outside the lock, in token order.
 */
#include "platform/ui/notification_center.h"

#include <vector>

#include "platform/ui/toolkit.h"

namespace ui {

int NotificationCenter::AddObserver(const std::string& name, Observer observer) {
    std::lock_guard<std::mutex> lock(m_mtx);
    // Tokens start at 1 and grow by one with each registration, so each live observer has its own
    // token.
    int token = m_nNextToken++;
    m_observers[token] = {name, std::move(observer)};
    return token;
}

void NotificationCenter::RemoveObserver(int token) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_observers.erase(token);
}

void NotificationCenter::Post(const std::string& name, const UserInfo& info) {
    if (m_toolkit.IsUiThread()) {
        Deliver(name, info);
    } else {
        // The name and info are copied into the task, because the caller's may be gone when it
        // runs. The centre must outlive the queued task.
        m_toolkit.PostToUi([this, name, info] { Deliver(name, info); });
    }
}

void NotificationCenter::Deliver(const std::string& name, const UserInfo& info) {
    // Observers may add or remove observers: call a copy, skipping those removed meanwhile.
    std::vector<std::pair<int, Observer>> targets;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        for (const auto& [token, entry] : m_observers) {
            if (entry.first == name) targets.emplace_back(token, entry.second);
        }
    }
    for (const auto& [token, observer] : targets) {
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            if (!m_observers.count(token)) continue;
        }
        observer(name, info);
    }
}

}  // namespace ui
