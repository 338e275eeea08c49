#!/usr/bin/env python3
"""Soak run of the print server: a headless vkpprinter on the Posnet emulator (TCP),
fed for a set time by TCP clients and job files while device faults are injected;
queue runs come from the server's own cron tick. Afterwards it checks that every
document was printed exactly once or reported failed, that the queue and the
emulator's journal agree, and how the server's memory and descriptors grew.

    tools/soak/soak.py --build build-hard --seconds 300 [--clients 4] [--keep]

Needs the targets vkpprinter and posnet-emulator. Exit code 0 when every check holds.
"""
import argparse, os, random, re, signal, socket, sqlite3, subprocess, sys, tempfile, threading, time

FAULTS = [  # emulator control lines; each hits the next matching command once
    "error trline 1950", "silence trend", "badcrc trinit", "garbage trpayment 16", "delay trend 3000",
    "short trline", "split trend 200", "cmderror trinit 2038", "silence trinit", "extraframe trline x|y",
]


# Failure answers that gave no reason ("+ERR#" and nothing after it), from
# clients and job files alike.
bare_failures = []


def note_answer(answer):
    if answer.startswith("+ERR") and not answer[4:].lstrip("#").strip():
        bare_failures.append(answer)
    return answer


def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p


def proc_figures(pid):
    rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return rss, len(os.listdir(f"/proc/{pid}/fd"))


class Client(threading.Thread):
    """One point-of-sale program: a connection for the whole shift, receipts one after another."""

    def __init__(self, cid, port, password, stop, results):
        super().__init__(daemon=True)
        self.cid, self.port, self.password, self.stop, self.results = cid, port, password, stop, results

    def ask(self, line):
        self.sock.sendall(b"\x01" + line.encode() + b"\n")
        buf = b""
        while not buf.endswith(b"\r\n"):
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("closed")
            buf += chunk
        return note_answer(buf[1:].decode(errors="replace").strip())

    def run(self):
        n = 0
        while not self.stop.is_set():
            try:
                self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=60)
                self.ask("#PASSWORD#" + self.password)
                while not self.stop.is_set():
                    n += 1
                    doc = f"C{self.cid}-{n}"
                    answers = [self.ask("#RECEIPT#")]
                    answers.append(self.ask(f"#ITEM#{doc} towar#2.50#2#A"))
                    answers.append(self.ask(f"#ITEM#{doc} dodatek#1.25#1#B"))
                    commit = self.ask("#COMMIT#6.25#10")
                    ok = all(a.startswith("+OK") for a in answers) and commit.startswith("+OK")
                    self.results[doc] = "ok" if ok else "failed:" + commit
                    if not ok:
                        self.ask("#ROLLBACK#")
            except (OSError, ConnectionError) as e:
                self.results.setdefault(f"C{self.cid}-conn", "")
                time.sleep(0.5)
            finally:
                try:
                    self.sock.close()
                except Exception:
                    pass


def journal_documents(path):
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except FileNotFoundError:
        return []
    return [d for d in text.split("=" * 40 + "\n") if d.strip()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--seconds", type=int, default=300)
    ap.add_argument("--clients", type=int, default=4)
    ap.add_argument("--fault-every", type=float, default=10.0, help="seconds between injected faults")
    ap.add_argument("--job-every", type=float, default=2.0, help="seconds between job files")
    ap.add_argument("--keep", action="store_true")
    a = ap.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    build = a.build if os.path.isabs(a.build) else os.path.join(root, a.build)
    work = tempfile.mkdtemp(prefix="vkp-soak-")
    journal = os.path.join(work, "journal.txt")
    jobs = os.path.join(work, "jobs")
    os.makedirs(jobs)
    random.seed(12)

    emu = subprocess.Popen([os.path.join(build, "tools/posnet-emulator/posnet-emulator"), "--tcp", "0",
                            "--journal", journal], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    kind, addr = emu.stdout.readline().split()
    emu_port = int(addr.rsplit(":", 1)[1])
    emu_lock = threading.Lock()

    def control(line):
        with emu_lock:
            emu.stdin.write(line + "\n"); emu.stdin.flush()
            return emu.stdout.readline().strip()

    port = free_port()
    env = dict(os.environ, XDG_RUNTIME_DIR=work, XDG_CONFIG_HOME=os.path.join(work, "cfg"))
    server_log = open(os.path.join(work, "server.log"), "w")
    server = subprocess.Popen([os.path.join(build, "src/app/vkpprinter"), "--headless", "--data-dir",
                               os.path.join(work, "data"), "--config-suffix", f"soak{os.getpid()}",
                               "--set", "PrinterProtocol=Posnet", "--set", "PrinterInterface=1",
                               "--set", "PrinterIP=127.0.0.1", "--set", f"PrinterIPPort={emu_port}",
                               "--set", f"ServerPort={port}", "--set", "AutoStartServer=1",
                               "--set", "ServerPass=soak", "--set", "PrinterDelay=20", "--set", "CommandPause=0",
                               "--set", "LookFolder=1", "--set", f"Folder={jobs}/", "--set", "AutoBreakError=0"],
                              stdout=server_log, stderr=subprocess.STDOUT, env=env)
    for _ in range(100):
        if "Nawiązano połączenie" in open(os.path.join(work, "server.log"), errors="replace").read():
            break
        time.sleep(0.2)

    stop = threading.Event()
    results = {}
    clients = [Client(i, port, "soak", stop, results) for i in range(a.clients)]
    for c in clients:
        c.start()

    start = time.time()
    figures0 = None
    faults = 0
    job_docs = {}
    next_fault, next_job, j = start + a.fault_every, start + a.job_every, 0
    while time.time() - start < a.seconds:
        now = time.time()
        if figures0 is None and now - start > min(30, a.seconds / 5):
            figures0 = proc_figures(server.pid)  # after warm-up
        if now >= next_fault:
            control(random.choice(FAULTS)); faults += 1; next_fault = now + a.fault_every
        if now >= next_job:
            j += 1
            doc = f"J-{j}"
            name = os.path.join(jobs, f"soak{j}.in")
            with open(name + ".tmp", "w") as f:
                f.write(f"#RECEIPT#\n#ITEM#{doc} towar#3.00#1#A\n#COMMIT#3.00#3\n#EXECUTE#\n")
            os.rename(name + ".tmp", name)
            job_docs[doc] = f"soak{j}"
            next_job = now + a.job_every
        if server.poll() is not None:
            print("server ended during the run"); break
        time.sleep(0.05)
    stop.set()
    for c in clients:
        c.join(timeout=90)
    control("clear")
    # Job files still waiting are taken by the next passes; then the queue settles.
    deadline = time.time() + 240
    while time.time() < deadline and any(not os.path.exists(os.path.join(jobs, b + ".out")) for b in job_docs.values()):
        time.sleep(0.5)
    time.sleep(5)
    figures1 = proc_figures(server.pid) if server.poll() is None else (0, 0)
    server.send_signal(signal.SIGTERM)
    try:
        server.wait(timeout=30)
    except subprocess.TimeoutExpired:
        server.kill()
    control("quit")

    # --- checks -------------------------------------------------------------------------
    docs = journal_documents(journal)
    printed, cancelled = {}, {}
    for d in docs:
        for m in set(re.findall(r"((?:C\d+|J)-\d+) towar", d)):
            (cancelled if "ANULOWANY" in d else printed)[m] = (cancelled if "ANULOWANY" in d else printed).get(m, 0) + 1
    for doc, base in job_docs.items():
        out = os.path.join(jobs, base + ".out")
        text = open(out, encoding="cp1250", errors="replace").read() if os.path.exists(out) else ""
        for line in text.splitlines():
            note_answer(line.strip())
        answers = text.splitlines()[:3]  # RECEIPT, ITEM, COMMIT (the "#EXECUTE#" marker is answered too)
        if len(answers) < 3:
            results[doc] = "failed:" + (answers[-1] if answers else "unfinished")
        else:
            results[doc] = "ok" if all(x.startswith("+OK") for x in answers) else "failed:" + \
                next(x for x in answers if not x.startswith("+OK"))
    db = sqlite3.connect(os.path.join(work, "data", "database-.db"))
    queue = {}
    for state, name in db.execute("SELECT r.pstatus, p.pname FROM vkp_receipts r JOIN vkp_receipts_pr p ON p.idr=r.id"):
        m = re.match(r"((?:C\d+|J)-\d+) towar", name or "")
        if m:
            queue.setdefault(m.group(1), []).append(state)

    sent = {d: r for d, r in results.items() if not d.endswith("-conn")}
    twice = [d for d in sent if printed.get(d, 0) > 1]
    ok_not_printed = [d for d, r in sent.items() if r == "ok" and printed.get(d, 0) != 1]
    failed = [d for d, r in sent.items() if r != "ok"]
    failed_printed = [d for d in failed if printed.get(d, 0) > 0]
    disagree = []
    for d, states in queue.items():
        p = printed.get(d, 0)
        if (3 in states) != (p == 1) and not (4 in states):
            disagree.append((d, states, p))
    in_hand = [d for d, s in queue.items() if 4 in s]
    rss0, fd0 = figures0 or (0, 0)
    rss1, fd1 = figures1
    print(f"soak: {a.seconds} s, {a.clients} TCP clients, {len(job_docs)} job files, {faults} device faults injected")
    print(f"documents: {len(sent)} sent, {len(sent) - len(failed)} accepted, {len(failed)} reported failed")
    print(f"journal: {sum(printed.values())} receipts printed, {sum(cancelled.values())} cancelled")
    print(f"printed exactly once: {sum(1 for d in sent if printed.get(d, 0) == 1)}; printed twice: {len(twice)}; "
          f"accepted but not printed once: {len(ok_not_printed)}; reported failed yet printed: {len(failed_printed)}; "
          f"left in state 4 for the operator: {len(in_hand)}")
    print(f"queue vs journal disagreements: {len(disagree)}; failure answers without a reason: {len(bare_failures)}")
    print(f"server memory (VmRSS) {rss0} kB -> {rss1} kB ({rss1 - rss0:+d} kB); descriptors {fd0} -> {fd1} ({fd1 - fd0:+d})")
    reasons = {}
    for d in failed:
        r = re.sub(r"\d{4}-\d\d-\d\d.*", "", sent[d])[:70]
        reasons[r] = reasons.get(r, 0) + 1
    for r, n in sorted(reasons.items(), key=lambda x: -x[1])[:6]:
        print(f"  failed {n}x: {r}")
    for name, items in (("twice", twice), ("accepted-not-printed", ok_not_printed), ("failed-printed", failed_printed),
                        ("disagree", disagree)):
        if items:
            print(f"  {name}: {items[:10]}")
    bad = twice or ok_not_printed or disagree or bare_failures or fd1 - fd0 > 8
    if a.keep or bad:
        print("work folder:", work)
    else:
        import shutil
        shutil.rmtree(work, ignore_errors=True)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
