// shw3_thread_kept.h: what a thread keeps for its next documents (read
// buffers, converters), made at its first use there and freed when the
// thread ends.
#pragma once

#include <pthread.h>

#include <new>

namespace shw3host {

// The thread's own T, or null when there is no memory for one: the caller
// then makes what it needs afresh. Held through a key of the thread library
// and not as a thread_local object: the first use of a thread_local that has
// a destructor registers it, and where no memory is left for that the C
// library ends the process. The key is given back, with the T of the thread
// that gives it back, when the program ends or the library holding this code
// is unloaded, so that no thread calls into unloaded code when it ends.
template <class T>
T* threadKept() noexcept {
    struct Key {
        pthread_key_t key{};
        bool made = false;
        Key() noexcept {
            made = pthread_key_create(&key, [](void* kept) { delete static_cast<T*>(kept); }) == 0;
        }
        ~Key() {
            if (!made) return;
            delete static_cast<T*>(pthread_getspecific(key));
            pthread_key_delete(key);
        }
        Key(const Key&) = delete;
        Key& operator=(const Key&) = delete;
    };
    static const Key key;
    if (!key.made) return nullptr;
    if (void* kept = pthread_getspecific(key.key)) return static_cast<T*>(kept);
    T* made = nullptr;
    try {
        made = new T();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (pthread_setspecific(key.key, made) != 0) {
        delete made;
        return nullptr;
    }
    return made;
}

}  // namespace shw3host
