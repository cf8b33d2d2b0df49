// The storage of tokens. A sheet makes and frees tokens by the hundred thousand, all of one size;
// a free list per thread hands freed ones out again at the cost of a pointer swap, and keeps them
// out of the general allocator, whose bins they would otherwise flood. The list holds a bounded
// number and gives its blocks back when its thread ends.
#include "css_token.h"

#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TV_TOKEN_POOL_POISONS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TV_TOKEN_POOL_POISONS 1
#endif
#ifdef TV_TOKEN_POOL_POISONS
#include <sanitizer/asan_interface.h>
#endif

namespace zendra {

namespace {

// Enough for the tokens of a large sheet that are alive at the same time; about 8 MB.
constexpr size_t kMaxPooledTokens = size_t(1) << 16;

struct TFreeToken {
    TFreeToken *Next;
};
static_assert(sizeof(TZendraCssToken) >= sizeof(TFreeToken));

void Poison([[maybe_unused]] void *block) {
#ifdef TV_TOKEN_POOL_POISONS
    ASAN_POISON_MEMORY_REGION(block, sizeof(TZendraCssToken));
#endif
}
void Unpoison([[maybe_unused]] void *block) {
#ifdef TV_TOKEN_POOL_POISONS
    ASAN_UNPOISON_MEMORY_REGION(block, sizeof(TZendraCssToken));
#endif
}

class TTokenPool {
public:
    ~TTokenPool() {
        Closed = true;
        while (Head) {
            Unpoison(Head);
            TFreeToken *next = Head->Next;
            ::operator delete(Head);
            Head = next;
        }
    }
    void *Take() {
        if (!Head)
            return ::operator new(sizeof(TZendraCssToken));
        TFreeToken *block = Head;
        Unpoison(block);
        Head = block->Next;
        --Count;
        return block;
    }
    void Give(void *block) {
        // Tokens freed after the thread's pool has gone (by later destructors) go straight back.
        if (Closed || Count >= kMaxPooledTokens) {
            ::operator delete(block);
            return;
        }
        auto *free = static_cast<TFreeToken *>(block);
        free->Next = Head;
        Poison(free);
        Head = free;
        ++Count;
    }

private:
    TFreeToken *Head = nullptr;
    size_t Count = 0;
    bool Closed = false;
};

thread_local TTokenPool Pool;

} // namespace

void *TZendraCssToken::operator new(size_t size) {
    if (size != sizeof(TZendraCssToken))
        return ::operator new(size);
    return Pool.Take();
}

void TZendraCssToken::operator delete(void *block, size_t size) {
    if (!block)
        return;
    if (size != sizeof(TZendraCssToken)) {
        ::operator delete(block);
        return;
    }
    Pool.Give(block);
}

} // namespace zendra
