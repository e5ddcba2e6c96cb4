#pragma once

// Gives a class its one instance: a function-local static, created on first use (thread-safe
// initialisation) and destroyed at process exit. The class makes its constructor private and
// befriends Singleton<T>.
template <typename T>
class Singleton
{
public:
    static T* instance()
    {
        static T object;
        return &object;
    }

protected:
    Singleton() = default;
    ~Singleton() = default;
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;
};
