/* Linked into every program of the ThreadSanitizer build only.
 * Qt comes from the system, built without ThreadSanitizer: its mutexes are
 * futexes and its event queues are guarded by them, so the runtime never sees a
 * call posted to another thread being handed over, nor a QMutex taken on its slow
 * (contended) path, and reports every object passed that way as a race. These
 * definitions take the place of the Qt entry points our code calls (a program's
 * own definition wins over the library's), state the hand-over with
 * __tsan_release/__tsan_acquire and go on into Qt:
 * - QMetaObject::invokeMethodImpl and QTimer::singleShotImpl release on the
 *   receiving object and on the call (the slot object); the call's own function
 *   is wrapped so that wherever Qt runs it (QObject::event of any receiver, a
 *   single-shot timer) it first acquires on the call and afterwards releases;
 *   a blocking call then acquires on both;
 * - QMetaObject::activate (a signal, possibly queued) releases on one shared
 *   address, as no receiver is known here;
 * - QObject::event, where the receiving object runs a posted call, acquires both
 *   and, after a call, releases on the object;
 * - QBasicMutex's slow paths acquire/release on the mutex, as its inline fast
 *   paths (atomics the runtime does see) do.
 * The edges are the ones Qt's own locking makes; nothing else is hidden. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>

void __tsan_acquire(void *addr);
void __tsan_release(void *addr);

static char signals_sync;

static void *qt_next(void **cache, const char *name)
{
    void *p = __atomic_load_n(cache, __ATOMIC_ACQUIRE);
    if (p)
        return p;
    p = dlvsym(RTLD_NEXT, name, "Qt_6");
    if (!p)
        p = dlsym(RTLD_NEXT, name);
    if (!p) {
        fprintf(stderr, "tsan_qt: %s not found\n", name);
        abort();
    }
    __atomic_store_n(cache, p, __ATOMIC_RELEASE);
    return p;
}
#define NEXT(type, name) ((type)qt_next(&next_##name, #name))

enum { kBlockingQueuedConnection = 3, kMetaCallEvent = 43 };

/* bool QObject::event(QEvent *) */
static void *next__ZN7QObject5eventEP6QEvent;
bool vkp_QObject_event(void *self, void *event) __asm__("_ZN7QObject5eventEP6QEvent");
bool vkp_QObject_event(void *self, void *event)
{
    /* QEvent: the virtual table pointer, then the type (quint16). */
    const bool metaCall = *(const unsigned short *)((const char *)event + 8) == kMetaCallEvent;
    if (metaCall) {
        __tsan_acquire(self);
        __tsan_acquire(&signals_sync);
    }
    bool r = NEXT(bool (*)(void *, void *), _ZN7QObject5eventEP6QEvent)(self, event);
    if (metaCall)
        __tsan_release(self);
    return r;
}

/* A posted call (QtPrivate::QSlotObjectBase: a reference count, then its
 * function, called as impl(which, self, receiver, args, ret) with which 0 to
 * destroy it, 1 to call it). Its function is replaced by call_wrapper, the
 * original kept in a small table by the object's address (a spin lock of plain
 * atomics, so the table itself adds no edge the runtime would see). */
typedef void (*slot_impl)(int, void *, void *, void **, bool *);
enum { kSlotDestroy = 0, kSlotCall = 1, kWrapped = 4096 };
static struct {
    void *slot;
    slot_impl impl;
} wrapped[kWrapped];
static int wrapped_lock;

static void table_lock(void)
{
    while (__atomic_exchange_n(&wrapped_lock, 1, __ATOMIC_ACQUIRE))
        ;
}
static void table_unlock(void) { __atomic_store_n(&wrapped_lock, 0, __ATOMIC_RELEASE); }

static slot_impl original_impl(void *slot, bool remove)
{
    slot_impl r = 0;
    table_lock();
    for (unsigned i = ((unsigned long)slot >> 4) % kWrapped, n = 0; n < kWrapped; i = (i + 1) % kWrapped, ++n) {
        if (wrapped[i].slot == slot) {
            r = wrapped[i].impl;
            if (remove)
                wrapped[i].slot = (void *)1; /* a tombstone: the probe goes on past it */
            break;
        }
        if (!wrapped[i].slot)
            break;
    }
    table_unlock();
    return r;
}

static void call_wrapper(int which, void *slot, void *receiver, void **args, bool *ret)
{
    slot_impl impl = original_impl(slot, which == kSlotDestroy);
    if (!impl)
        abort(); /* cannot happen: only wrapped calls point here */
    if (which == kSlotCall) {
        __tsan_acquire(slot);
        if (receiver)
            __tsan_acquire(receiver);
        __tsan_acquire(&signals_sync);
    }
    impl(which, slot, receiver, args, ret);
    /* Released on the receiver too: a blocking caller wakes only after Qt has
     * destroyed the call, and freeing the slot object drops what was stated on
     * its address. */
    if (which == kSlotCall) {
        __tsan_release(slot);
        if (receiver)
            __tsan_release(receiver);
    }
}

static void wrap_call(void *slot)
{
    if (!slot)
        return;
    slot_impl *impl = (slot_impl *)((char *)slot + 8);
    if (*impl == call_wrapper)
        return;
    table_lock();
    for (unsigned i = ((unsigned long)slot >> 4) % kWrapped, n = 0; n < kWrapped; i = (i + 1) % kWrapped, ++n) {
        if (!wrapped[i].slot || wrapped[i].slot == (void *)1) {
            wrapped[i].slot = slot;
            wrapped[i].impl = *impl;
            *impl = call_wrapper;
            break;
        }
    }
    table_unlock(); /* a full table leaves the call unwrapped */
    __tsan_release(slot);
}

/* static bool QMetaObject::invokeMethodImpl(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *) */
static void *next__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv;
bool vkp_invokeMethodImpl(void *object, void *slot, int type, void *ret) __asm__(
    "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
bool vkp_invokeMethodImpl(void *object, void *slot, int type, void *ret)
{
    __tsan_release(object);
    wrap_call(slot);
    bool r = NEXT(bool (*)(void *, void *, int, void *),
                  _ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv)(
        object, slot, type, ret);
    if ((type & 0x7f) == kBlockingQueuedConnection) {
        __tsan_acquire(object);
        __tsan_acquire(slot);
    }
    return r;
}

/* static void QTimer::singleShotImpl(int, Qt::TimerType, const QObject *, QtPrivate::QSlotObjectBase *) */
static void *next__ZN6QTimer14singleShotImplEiN2Qt9TimerTypeEPK7QObjectPN9QtPrivate15QSlotObjectBaseE;
void vkp_singleShotImpl(int msec, int timerType, const void *receiver, void *slot) __asm__(
    "_ZN6QTimer14singleShotImplEiN2Qt9TimerTypeEPK7QObjectPN9QtPrivate15QSlotObjectBaseE");
void vkp_singleShotImpl(int msec, int timerType, const void *receiver, void *slot)
{
    wrap_call(slot);
    NEXT(void (*)(int, int, const void *, void *),
         _ZN6QTimer14singleShotImplEiN2Qt9TimerTypeEPK7QObjectPN9QtPrivate15QSlotObjectBaseE)(msec, timerType,
                                                                                             receiver, slot);
}

/* static void QMetaObject::activate(QObject *, const QMetaObject *, int, void **) and its two siblings */
static void *next__ZN11QMetaObject8activateEP7QObjectPKS_iPPv;
void vkp_activate1(void *sender, const void *mo, int index, void **argv) __asm__(
    "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
void vkp_activate1(void *sender, const void *mo, int index, void **argv)
{
    __tsan_release(&signals_sync);
    NEXT(void (*)(void *, const void *, int, void **), _ZN11QMetaObject8activateEP7QObjectPKS_iPPv)(sender, mo, index,
                                                                                                 argv);
}

static void *next__ZN11QMetaObject8activateEP7QObjectiPPv;
void vkp_activate2(void *sender, int index, void **argv) __asm__("_ZN11QMetaObject8activateEP7QObjectiPPv");
void vkp_activate2(void *sender, int index, void **argv)
{
    __tsan_release(&signals_sync);
    NEXT(void (*)(void *, int, void **), _ZN11QMetaObject8activateEP7QObjectiPPv)(sender, index, argv);
}

static void *next__ZN11QMetaObject8activateEP7QObjectiiPPv;
void vkp_activate3(void *sender, int offset, int index, void **argv) __asm__(
    "_ZN11QMetaObject8activateEP7QObjectiiPPv");
void vkp_activate3(void *sender, int offset, int index, void **argv)
{
    __tsan_release(&signals_sync);
    NEXT(void (*)(void *, int, int, void **), _ZN11QMetaObject8activateEP7QObjectiiPPv)(sender, offset, index, argv);
}

/* void QBasicMutex::lockInternal(), bool QBasicMutex::lockInternal(int), void QBasicMutex::unlockInternal() */
static void *next__ZN11QBasicMutex12lockInternalEv;
void vkp_mutex_lock(void *self) __asm__("_ZN11QBasicMutex12lockInternalEv");
void vkp_mutex_lock(void *self)
{
    NEXT(void (*)(void *), _ZN11QBasicMutex12lockInternalEv)(self);
    __tsan_acquire(self);
}

static void *next__ZN11QBasicMutex12lockInternalEi;
bool vkp_mutex_lock_timed(void *self, int timeout) __asm__("_ZN11QBasicMutex12lockInternalEi");
bool vkp_mutex_lock_timed(void *self, int timeout)
{
    bool r = NEXT(bool (*)(void *, int), _ZN11QBasicMutex12lockInternalEi)(self, timeout);
    if (r)
        __tsan_acquire(self);
    return r;
}

static void *next__ZN11QBasicMutex14unlockInternalEv;
void vkp_mutex_unlock(void *self) __asm__("_ZN11QBasicMutex14unlockInternalEv");
void vkp_mutex_unlock(void *self)
{
    __tsan_release(self);
    NEXT(void (*)(void *), _ZN11QBasicMutex14unlockInternalEv)(self);
}
