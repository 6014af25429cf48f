#pragma once

#include <QMetaObject>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vesper {

/// Handle of one subscription to an Observable. Delivery stops when it is
/// cancelled or destroyed. Movable, not copyable.
class Subscription
{
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    Subscription(Subscription &&other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { cancel(); }

    void cancel()
    {
        if (auto c = std::exchange(m_cancel, {}))
            c();
    }
    bool isActive() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

/// A value whose observers are told of every assignment.
///
/// - A new subscriber receives the current value at once, then every value
///   assigned afterwards, repeats included (observers that only care about
///   changes drop consecutive duplicates themselves).
/// - Delivery is synchronous, on the thread that assigns.
/// - Cancelling a subscription stops delivery; a subscription may outlive the
///   Observable (cancelling it then does nothing).
template<typename T>
class Observable
{
public:
    using Handler = std::function<void(const T &)>;

    explicit Observable(T initial = T{}) : m_shared(std::make_shared<Shared>(std::move(initial))) {}
    Observable(const Observable &) = delete;
    Observable &operator=(const Observable &) = delete;

    T value() const
    {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->value;
    }

    void set(T value)
    {
        std::vector<std::shared_ptr<Entry>> targets;
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->value = value;
            targets = m_shared->entries;
        }
        for (const auto &entry : targets) {
            if (entry->active.load())
                entry->handler(value);
        }
    }

    Observable &operator=(T value)
    {
        set(std::move(value));
        return *this;
    }

    [[nodiscard]] Subscription subscribe(Handler handler)
    {
        auto entry = std::make_shared<Entry>(std::move(handler));
        T current;
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->entries.push_back(entry);
            current = m_shared->value;
        }
        entry->handler(current);
        std::weak_ptr<Shared> weakShared = m_shared;
        return Subscription([weakShared, entry] {
            entry->active.store(false);
            if (auto shared = weakShared.lock()) {
                std::lock_guard lock(shared->mutex);
                std::erase(shared->entries, entry);
            }
        });
    }

private:
    struct Entry {
        explicit Entry(Handler h) : handler(std::move(h)) {}
        Handler handler;
        std::atomic<bool> active{true};
    };
    struct Shared {
        explicit Shared(T v) : value(std::move(v)) {}
        mutable std::mutex mutex;
        T value;
        std::vector<std::shared_ptr<Entry>> entries;
    };
    std::shared_ptr<Shared> m_shared;
};

} // namespace vesper
