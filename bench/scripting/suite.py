# The same algorithms as the script benchmark, timed in one CPython run
# (processor time, best of three, as the script side is measured).
import sys, time

def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)

def bench_fib():
    return fib(30)

def bench_loops():
    s = 0
    for i in range(1, 3001):
        for j in range(1, 1001):
            s = (s + i * j) % 1000003
    return s

def bench_strings():
    s = ''
    for i in range(1000000):
        s = s + str(i % 10)
        if i % 1000 == 0:
            s = s + ';'
    return len(s)

def bench_sort():
    x = 12345
    lst = []
    for i in range(200000):
        x = (x * 1103515245 + 12345) % 2147483648
        lst.append('Item' + str(x % 1000000))
    lst.sort(key=str.lower)
    return lst[0] + lst[-1]

class Counter:
    def __init__(self):
        self.value = 0
    def increment(self, n):
        self.value += n
        return self.value

def bench_methods():
    c = Counter()
    for i in range(3000000):
        c.increment(1)
    return c.value

class Shape:
    def __init__(self):
        self.count = 0
    def tick(self, n):
        self.count = self.count + n
    def weight(self):
        return 1

class Box(Shape):
    def weight(self):
        return self.count % 7

def bench_classes():
    a = Shape()
    b = Box()
    s = 0
    for i in range(1000000):
        a.tick(1)
        b.tick(2)
        s = s + a.weight() + b.weight()
    return s + a.count + b.count

for name in sys.argv[1:]:
    f = globals()['bench_' + name]
    best = None
    for _ in range(3):
        t = time.process_time()
        r = f()
        d = time.process_time() - t
        best = d if best is None else min(best, d)
    print(name, best, r)
