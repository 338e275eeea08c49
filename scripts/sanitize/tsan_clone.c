/* Linked into every program of the ThreadSanitizer build only.
 * QProcess (Qt 6.4, forkfd) starts a child with clone(CLONE_VM | CLONE_VFORK):
 * the child runs on the parent's memory until it executes the program. clang 14's
 * ThreadSanitizer wraps clone with its fork bookkeeping, which the child then
 * carries out on the parent's own thread state; the parent fails the runtime's
 * internal check "((!thr->slot)) != (0)" and every test that starts a process
 * dies. As the runtime already does for vfork(), such a clone is made a plain
 * fork-like clone here (own copy of memory, the parent no longer suspended until
 * the exec); QProcess learns of a failed start through its pipe either way.
 * This definition takes the place of the runtime's weak clone. */
#include <sys/types.h>

/* <sched.h> declares clone() variadic; the flags are the kernel's. */
#define VKP_CLONE_VM 0x00000100
#define VKP_CLONE_VFORK 0x00004000
#define VKP_CLONE_THREAD 0x00010000

int __interceptor_clone(int (*fn)(void *), void *stack, int flags, void *arg, pid_t *parent_tid, void *tls,
                        pid_t *child_tid);

int clone(int (*fn)(void *), void *stack, int flags, void *arg, pid_t *parent_tid, void *tls, pid_t *child_tid)
{
    if ((flags & VKP_CLONE_VM) && (flags & VKP_CLONE_VFORK) && !(flags & VKP_CLONE_THREAD))
        flags &= ~(VKP_CLONE_VM | VKP_CLONE_VFORK);
    return __interceptor_clone(fn, stack, flags, arg, parent_tid, tls, child_tid);
}
