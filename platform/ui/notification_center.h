#pragma once
// A process-wide notification centre: observers register for a name and receive the notices
// posted under it with a map of text values. A notice posted on the UI thread is delivered at
// once; from any other thread it is delivered later on the UI thread (through the toolkit), in
// posting order. Observers are added and removed on the UI thread.
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace ui {

class Toolkit;

using UserInfo = std::map<std::string, std::string>;

class NotificationCenter {
public:
    using Observer = std::function<void(const std::string& name, const UserInfo& info)>;

    explicit NotificationCenter(Toolkit& toolkit) : m_toolkit(toolkit) {}
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Returns a token for RemoveObserver.
    int AddObserver(const std::string& name, Observer observer);
    void RemoveObserver(int token);
    void Post(const std::string& name, const UserInfo& info);

private:
    void Deliver(const std::string& name, const UserInfo& info);

    Toolkit& m_toolkit;
    std::mutex m_mtx;
    int m_nNextToken = 1;
    std::map<int, std::pair<std::string, Observer>> m_observers;
};

}  // namespace ui
