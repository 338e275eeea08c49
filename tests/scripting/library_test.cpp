// The standard classes scripts use: lists that own their objects, string
// lists with custom sorts and streams, memory/string/file streams,
// ExceptObject, FindFirst and TTimer, and what hostile sizes do to them.
#include "scripting/engine.h"
#include "support/scriptcases.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using namespace vkp::script;
using namespace vkp::script::test;

// Drives scripts through the engine and compares what they print. runCases takes entries of a
// description, a Pascal source and the exact expected output. run takes one source and an optional
// Language and returns its output, or an "ERROR: ..." line. Tests that touch the disk build a
// QTemporaryDir, splice its paths into the source with QString::arg, and then read the produced
// files back with QFile to check bytes the script cannot print. The timer test alone creates its
// own Engine on a worker thread under a QCoreApplication, so its ticks arrive through that
// thread's event loop.
TEST(Library, Lists) {
  // Trace of the first case: the adds and Insert(0, 9) give [9,5,3,7], so IndexOf(3) is 2 and a
  // missing value gives -1. Exchange(0,3) gives [7,5,3,9], Move(0,2) lifts the 7 and reinserts it
  // at index 2 for [5,3,7,9], and Remove(5) leaves 3,7,9. Growing Count from 2 to 3 adds an empty
  // entry that Pack drops, hence the final 2. In the TObjectList case, Delete, Remove and
  // replacement free a, b and d, c survives Extract, and e goes with L.Free.
  runCases({
      {"TList keeps order, finds, moves and sorts with a script comparison",
       "function ByValue(A, B: Integer): Integer; begin Result := A - B; end;\n"
       "var L: TList; i: Integer; s: string;\n"
       "begin L := TList.Create;\n"
       "  L.Add(5); L.Add(3); L.Insert(0, 9); L.Add(7);\n"
       "  WriteLn(L.Count, ' ', L[0], ' ', L.Items[1], ' ', L.IndexOf(3), ' ', L.IndexOf(42), ' ', L.First, ' ', L.Last);\n"
       "  L.Exchange(0, 3); L.Move(0, 2); L.Remove(5);\n"
       "  s := ''; for i := 0 to L.Count - 1 do s := s + IntToStr(L[i]) + ','; WriteLn(s);\n"
       "  L.Add(1); L.Add(8); L.Sort(@ByValue);\n"
       "  s := ''; for i := 0 to L.Count - 1 do s := s + IntToStr(L[i]) + ','; WriteLn(s);\n"
       "  L.Count := 2; L.Count := 3; L.Pack; WriteLn(L.Count);\n"
       "  L.Free; end.",
       "4 9 5 2 -1 9 7\n3,7,9,\n1,3,7,8,9,\n2\n"},
      {"TList index errors are EListError",
       "var L: TList;\n"
       "begin L := TList.Create;\n"
       "  try L.Delete(0); except on E: EListError do WriteLn(E.Message); end;\n"
       "  try L.Insert(2, 1); except on E: EListError do WriteLn(E.Message); end;\n"
       "  try L.First; except on E: EListError do WriteLn(E.Message); end;\n"
       "end.",
       "List index out of bounds (0)\nList index out of bounds (2)\nList index out of bounds (0)\n"},
      // A freed object refuses to be used, so St shows whether a list freed it.
      {"TObjectList frees what it owns on Delete, Remove, Clear, replace and Free; Extract hands over",
       "function Make(n: Integer): TStringList; begin Result := TStringList.Create; Result.CommaText := IntToStr(n) + ',x'; end;\n"
       "function St(o: TStringList): string; begin try Result := IntToStr(o.Count) except Result := 'F' end; end;\n"
       "var L: TObjectList; a, b, c, d, e: TStringList;\n"
       "begin L := TObjectList.Create;\n"
       "  a := Make(1); b := Make(2); c := Make(3); d := Make(4); e := Make(5);\n"
       "  L.Add(a); L.Add(b); L.Add(c); L.Add(d);\n"
       "  L.Delete(0); L.Remove(b); L.Extract(c); L[0] := e;\n"
       "  WriteLn(St(a), St(b), St(c), St(d), St(e), ' ', L.Count, ' ', L.OwnsObjects);\n"
       "  L.Free; WriteLn(St(e));\n"
       "  L := TObjectList.Create(False); L.Add(c); L.Clear; WriteLn(St(c));\n"
       "end.",
       "FF2F2 1 TRUE\nF\n2\n"},
      {"TStringList with OwnsObjects frees its objects; without, keeps them",
       "function St(o: TStringList): string; begin try Result := IntToStr(o.Count) except Result := 'F' end; end;\n"
       "var L, o1, o2: TStringList;\n"
       "begin o1 := TStringList.Create; o1.Add('x'); o2 := TStringList.Create; o2.Add('y');\n"
       "  L := TStringList.Create(True); L.AddObject('a', o1); L.AddObject('b', o2);\n"
       "  L.Delete(0); WriteLn(St(o1), St(o2)); L.Free; WriteLn(St(o2));\n"
       "  o1 := TStringList.Create; o1.Add('x');\n"
       "  L := TStringList.Create; L.AddObject('a', o1); L.Clear; L.Free; WriteLn(St(o1));\n"
       "end.",
       "F1\nF\n1\n"},
      {"TStringList CustomSort, sorted CommaText, Names/Values and DelimitedText",
       "function ByLength(List: TStringList; I1, I2: Integer): Integer;\n"
       "begin Result := Length(List[I1]) - Length(List[I2]); end;\n"
       "var L: TStringList;\n"
       "begin L := TStringList.Create;\n"
       "  L.CommaText := 'ccc,a,bb,dddd,e'; L.CustomSort(@ByLength); WriteLn(L.CommaText);\n"
       "  L.Sorted := True; L.CommaText := 'pear,apple,fig'; WriteLn(L.CommaText, ' ', L.IndexOf('FIG'));\n"
       "  L.Sorted := False; L.Clear; L.Add('k1=v1'); L.Add('k2=v=2');\n"
       "  WriteLn(L.Names[1], ' ', L.ValueFromIndex[1], ' ', L.Values['K1'], '|', L.Values['none'], '|');\n"
       "  L.Delimiter := ';'; L.QuoteChar := ''''; L.StrictDelimiter := True; L.DelimitedText := 'a b;c''d;;e';\n"
       "  WriteLn(L.Count, ' ', L[0], ' ', L.DelimitedText);\n"
       "end.",
       "a,e,bb,ccc,dddd\napple,fig,pear 1\nk2 v=2 v1||\n4 a b a b;'c''d';;e\n"},
  });
}

// The ExceptObject case expects three things. The inner StrToInt failure is seen inside its own
// handler. The outer EConvertError is seen again once that handler ends. A finally block run
// during an EAbort sees nil, and only the enclosing except then reports the EAbort.
TEST(Library, StreamsAndExceptObject) {
  // Trace of the memory stream case: after 11 bytes are written, a 100-byte Read from Position 6
  // returns only the 5 left. Seek(-5, soFromEnd) lands on 6 and Seek(1, soFromCurrent) on 7, so
  // three bytes read 'orl'. CopyFrom with count 0 copies all 5 bytes of M, even though ReadBuffer
  // had left M's Position at its end. The six-letter text loads as 10 bytes, and writing at
  // Position 10 of a 5-byte stream makes its Size 11.
  runCases({
      {"memory stream: write, seek, read, size, copy",
       "var M, N: TMemoryStream; S: TStringStream; buf: string; k: Integer;\n"
       "begin M := TMemoryStream.Create;\n"
       "  M.Write('hello world', 11); WriteLn(M.Position, ' ', M.Size);\n"
       "  M.Position := 6; k := M.Read(buf, 100); WriteLn(k, ' ', buf, ' ', M.Position);\n"
       "  WriteLn(M.Seek(-5, soFromEnd), ' ', M.Seek(1, soFromCurrent), ' ', M.Read(buf, 0), ' ', M.Read(buf, 3), buf);\n"
       "  M.Size := 5; M.Position := 0; M.ReadBuffer(buf, 5); WriteLn(buf);\n"
       "  N := TMemoryStream.Create; WriteLn(N.CopyFrom(M, 0), ' ', N.Size);\n"
       "  M.Position := 1; N.Clear; WriteLn(N.CopyFrom(M, 3), ' ', N.Position);\n"
       "  S := TStringStream.Create('zażółć'); N.LoadFromStream(S); WriteLn(N.Size, ' ', N.Position);\n"
       "  S.Position := S.Size; S.WriteString(' gęś'); WriteLn(S.DataString);\n"
       "  M.Position := 10; M.Write('!', 1); WriteLn(M.Size);\n"
       "  try M.Position := 0; M.ReadBuffer(buf, 100); except on E: EReadError do WriteLn(E.ClassName, ': ', E.Message); end;\n"
       "  try N.CopyFrom(nil, 1); except on E: Exception do WriteLn(E.ClassName); end;\n"
       "end.",
       "11 11\n5 world 11\n6 7 0 3orl\nhello\n5 5\n3 3\n10 0\nzażółć gęś\n11\n"
       "EReadError: Stream read error\nEInvalidCast\n"},
      {"bytes above 127 pass through Read and Write unchanged",
       "var M: TMemoryStream; b: string;\n"
       "begin M := TMemoryStream.Create; M.Write(Chr(255) + Chr(0) + Chr(200), 3); M.Position := 0; M.Read(b, 3);\n"
       "  WriteLn(Length(b), ' ', Ord(b[1]), ' ', Ord(b[2]), ' ', Ord(b[3]));\n"
       "  M.Clear; M.WriteString('ą'); WriteLn(M.Size); end.",
       "3 255 0 200\n2\n"},
      {"ExceptObject is the exception being handled, innermost first, nil outside",
       "begin\n"
       "  WriteLn(ExceptObject = nil);\n"
       "  try raise EConvertError.Create('outer')\n"
       "  except\n"
       "    try StrToInt('x') except WriteLn(ExceptObject.ClassName, ' ', Exception(ExceptObject).Message); end;\n"
       "    WriteLn(ExceptObject.ClassName, ' ', Exception(ExceptObject).Message);\n"
       "  end;\n"
       "  try try raise EAbort.Create('a') finally WriteLn(ExceptObject = nil) end; except WriteLn(ExceptObject.ClassName) end;\n"
       "  WriteLn(ExceptObject = nil);\n"
       "end.",
       "TRUE\nEConvertError 'x' is not a valid integer value\nEConvertError outer\nTRUE\nEAbort\nTRUE\n"},
  });
}

TEST(Library, FileStreamsAndFileModes) {
  // Each test gets its own folder, removed when dir goes out of scope, so file names inside it can
  // be fixed.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("s.bin"));
  // %1 becomes the file path and %2 the folder, both inside single-quoted script strings. The
  // missing-file LoadFromFile is caught by an EStreamError handler yet prints EFOpenError, so that
  // class descends from EStreamError.
  QString src = QStringLiteral(
                    "var F: TFileStream; M: TMemoryStream; b: string;\n"
                    "begin\n"
                    "  try F := TFileStream.Create('%1', fmOpenRead); except on E: EFOpenError do WriteLn('open: ', E.ClassName); end;\n"
                    "  F := TFileStream.Create('%1', fmCreate or fmShareDenyWrite); F.Write('abcdef', 6); F.Free;\n"
                    "  F := TFileStream.Create('%1', fmOpenReadWrite); F.Seek(2, soFromBeginning); F.Write('XY', 2);\n"
                    "  WriteLn(F.Size, ' ', F.Position); F.Size := 5; F.Free;\n"
                    "  F := TFileStream.Create('%1', fmOpenRead or fmShareDenyNone); F.Read(b, 100); WriteLn(b, ' ', F.FileName = '%1');\n"
                    "  M := TMemoryStream.Create; M.CopyFrom(F, 0); F.Free; M.SaveToFile('%1.copy');\n"
                    "  M.Clear; M.LoadFromFile('%1.copy'); WriteLn(M.Size);\n"
                    "  try M.LoadFromFile('%1.none'); except on E: EStreamError do WriteLn(E.ClassName); end;\n"
                    "  try F := TFileStream.Create('%2/no/such/x', fmCreate); except on E: EFCreateError do WriteLn(E.ClassName); end;\n"
                    "end.")
                    .arg(path, dir.path());
  // Trace: 'abcdef' is written, then XY overwrites offsets 2 and 3, leaving Position 4 in a 6-byte
  // file. Size := 5 then truncates the file to 'abXYe', which both the reopened read and the
  // 5-byte copy show.
  EXPECT_EQ(run(src).toStdString(), std::string("open: EFOpenError\n6 4\nabXYe TRUE\n5\nEFOpenError\nEFCreateError\n"));
  // The copy is also checked on disk, because the script printed only its size.
  QFile copy(path + QStringLiteral(".copy"));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), QByteArray("abXYe"));
}

TEST(Library, FindFirstWalksAFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const char* name : {"b.txt", "A.TXT", "c.log", ".hidden.txt"}) {
    QFile f(dir.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Each file's size is its name's length, so .hidden.txt is 11 bytes and the rest are 5, and
    // the listings can tell the entries apart by size.
    f.write(QByteArray(int(strlen(name)), 'x'));
  }
  // sub is an empty folder that appears only when faDirectory is asked for, listed with size 0 and
  // the D flag.
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
  // List appends Name:Size plus a D or H flag for each match, then the code that stopped the loop;
  // every expected listing ends in 18.
  QString src = QStringLiteral(
                    "function List(Mask: string; Attr: Integer): string;\n"
                    "var SR: TSearchRec; r: Integer;\n"
                    "begin Result := '';\n"
                    "  r := FindFirst(Mask, Attr, SR);\n"
                    "  while r = 0 do begin\n"
                    "    Result := Result + SR.Name + ':' + IntToStr(SR.Size);\n"
                    "    if SR.Attr and faDirectory <> 0 then Result := Result + 'D';\n"
                    "    if SR.Attr and faHidden <> 0 then Result := Result + 'H';\n"
                    "    Result := Result + ' ';\n"
                    "    r := FindNext(SR);\n"
                    "  end;\n"
                    "  FindClose(SR); Result := Result + IntToStr(r);\n"
                    "end;\n"
                    "var SR: TSearchRec;\n"
                    "begin\n"
                    "  WriteLn(List('%1/*.txt', faAnyFile - faDirectory - faHidden));\n"
                    "  WriteLn(List('%1/*.*', faDirectory));\n"
                    "  WriteLn(List('%1/*.txt', faHidden));\n"
                    "  WriteLn(List('%1/?.log', 0));\n"
                    "  WriteLn(FindFirst('%1/*.none', faAnyFile, SR), ' ', FindFirst('%1/missing/*', faAnyFile, SR));\n"
                    "  FindFirst('%1/c.log', 0, SR); WriteLn(SR.Time > 0, ' ', Abs(FileDateToDateTime(SR.Time) - SR.TimeStamp) < 1/24/60);\n"
                    "end.")
                    .arg(dir.path());
  // Expected results: *.txt also matches A.TXT, so mask matching ignores case, and the plain mask
  // skips the hidden file. faDirectory adds ., .. and sub next to the ordinary files, and faHidden
  // lets .hidden.txt in. '?.log' matches one character before .log. FindFirst returns 2 when no
  // name matches but 3 for a missing folder. The last line checks SR.Time against SR.TimeStamp to
  // within 1/24/60 of a day, one minute.
  EXPECT_EQ(run(src).toStdString(), std::string("A.TXT:5 b.txt:5 18\n"
                                     ".:0D ..:0D A.TXT:5 b.txt:5 c.log:5 sub:0D 18\n"
                                     ".hidden.txt:11H A.TXT:5 b.txt:5 18\n"
                                     "c.log:5 18\n"
                                     "2 3\n"
                                     "TRUE TRUE\n"));
}

// OnTimer runs on the thread that owns the engine, from its event loop.
TEST(Library, TimerFiresOnTheEngineThread) {
  int argc = 0;
  // Timers need a QCoreApplication. One is made only if none exists, and it is kept in a static so
  // it is created at most once and never destroyed.
  static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, nullptr);
  (void)app;
  // Once started, the worker runs its own event loop, and every engine call in this test happens
  // there.
  QThread worker;
  worker.start();
  std::atomic<int> ticks{0};
  // These are atomics because Mark writes them on the worker while the main thread reads them.
  std::atomic<bool> wrongThread{false};
  std::atomic<bool> done{false};
  QString output;
  QObject ctx;
  // Moving ctx to the worker makes invokeMethod and the singleShot below queue their lambdas on
  // the worker's loop. The Engine is therefore created, run and deleted on that thread.
  ctx.moveToThread(&worker);
  QMetaObject::invokeMethod(&ctx, [&] {
    auto* e = new Engine;
    // Mark counts a tick and flags any call from a thread other than the worker.
    e->defineFunction(QStringLiteral("Mark"), [&](Engine&, Args) {
      if (QThread::currentThread() != &worker) wrongThread = true;
      ticks++;
      return Value::null();
    }, 0, 0);
    // T ticks every 10 ms until Tick turns it off at n = 3. Once fires Bye after 5 ms and frees
    // itself, so m stays 1 only if a freed timer never fires again. Off shares Tick but is
    // disabled, so it must add no ticks.
    e->addUnit(QStringLiteral("var T, Off, Once: TTimer; n, m: Integer;\n"
                              "procedure Tick(Sender: TObject);\n"
                              "begin Mark; Inc(n); if n = 3 then T.Enabled := False; end;\n"
                              "procedure Bye(Sender: TObject);\n"
                              "begin Inc(m); Once.Free; Once := nil; end;\n"
                              "begin T := TTimer.Create(nil); T.Interval := 10; T.OnTimer := @Tick;\n"
                              "  Once := TTimer.Create(nil); Once.Interval := 5; Once.OnTimer := @Bye;\n"
                              "  Off := TTimer.Create(nil); Off.Interval := 10; Off.Enabled := False; Off.OnTimer := @Tick; end."),
               Language::Pascal, QStringLiteral("timer"));
    // A compile or run failure puts the error text in output, which then fails the "31" check.
    if (!e->compileAndRun()) output = e->lastError().toString();
    // Long enough for many ticks; the handler switches its timer off after 3.
    QTimer::singleShot(300, &ctx, [&, e] {
      Value n, m;
      e->getGlobal(QStringLiteral("n"), n);
      e->getGlobal(QStringLiteral("m"), m);
      // n and m are appended as digits, so three ticks and one Bye give "31".
      output += QString::number(n.toInt()) + QString::number(m.toInt());
      delete e;  // timers still alive go quiet with their engine
      done = true;
    });
  });
  // Polls for up to 10 seconds, so a singleShot that never runs fails ASSERT_TRUE(done) instead of
  // hanging the test.
  QElapsedTimer t;
  t.start();
  while (!done && t.elapsed() < 10000) QThread::msleep(10);
  // quit stops the worker's loop and wait joins it, so ticks and wrongThread are final when they
  // are checked.
  worker.quit();
  worker.wait();
  ASSERT_TRUE(done);
  EXPECT_EQ(output, QStringLiteral("31"));
  EXPECT_EQ(ticks.load(), 3);
  EXPECT_FALSE(wrongThread.load());
}

TEST(Library, HostileSizesGiveScriptErrors) {
  // Each limit surfaces as a script exception of a named class. Setting Size to 5000000000, or
  // writing at Position 2000000000, reports the expansion error and leaves Size 0. Write clamps a
  // count of 1000000 to the 3 bytes of 'abc' and returns 0 for -5, printed together as 30. A
  // 4-byte WriteBuffer then raises EWriteError, and Count := 1000000000000 raises EListError.
  runCases({
      {"a memory stream refuses to grow past its limit",
       "var M: TMemoryStream;\n"
       "begin M := TMemoryStream.Create;\n"
       "  try M.Size := 5000000000; except on E: EStreamError do WriteLn(E.Message); end;\n"
       "  try M.Position := 2000000000; M.Write('x', 1); except on E: EStreamError do WriteLn(E.Message); end;\n"
       "  WriteLn(M.Size); end.",
       "Out of memory while expanding memory stream\nOut of memory while expanding memory stream\n0\n"},
      {"a Write count beyond the buffer writes the buffer; negative counts write nothing",
       "var M: TMemoryStream;\n"
       "begin M := TMemoryStream.Create; WriteLn(M.Write('abc', 1000000), M.Write('abc', -5), ' ', M.Size);\n"
       "  try M.WriteBuffer('abc', 4); except on E: EWriteError do WriteLn(E.Message); end; end.",
       "30 3\nStream write error\n"},
      {"a list refuses an absurd count",
       "var L: TList;\n"
       "begin L := TList.Create; try L.Count := 1000000000000; except on E: EListError do WriteLn(E.ClassName); end; end.",
       "EListError\n"},
  });
  // A string list of a million lines and a multi-megabyte stream simply work.
  EXPECT_EQ(run(QStringLiteral("var L: TStringList; M: TMemoryStream; i: Integer; s: string;\n"
                               "begin L := TStringList.Create; for i := 1 to 1000000 do L.Add(IntToStr(i));\n"
                               "  M := TMemoryStream.Create; L.SaveToStream(M); L.Clear; L.LoadFromStream(M);\n"
                               "  s := StringOfChar('x', 8000000); M.Clear; M.Write(s, Length(s));\n"
                               "  WriteLn(L.Count, ' ', L[999999], ' ', M.Size); end.")),
            QStringLiteral("1000000 1000000 8000000\n"));
}

TEST(Library, BasicWith) {
  // Trace: sl gets pear and apple and is then sorted. Inside the nested With, a leading dot means
  // other, which now holds o and p, so both counts print 2. After End With the dot refers to sl
  // again, giving apple and apple,pear, and the bare Count also resolves to sl's Count.
  const char* src =
      "Dim sl, other\n"
      "Set sl = New TStringList\n"
      "Set other = New TStringList\n"
      "other.Add \"o\"\n"
      "With sl\n"
      "  .Add \"pear\"\n"
      "  .Add(\"apple\")\n"
      "  .Sorted = True\n"
      "  With other\n"
      "    .Add \"p\"\n"
      "    WriteLn .Count & \" \" & sl.Count\n"
      "  End With\n"
      "  If .Count = 2 Then WriteLn .Strings(0) & \",\" & .CommaText\n"
      "  WriteLn Count\n"
      "End With\n";
  EXPECT_EQ(run(QString::fromUtf8(src), Language::Basic).toStdString(), "2 2\napple,apple,pear\n2\n");
  EXPECT_EQ(run(QStringLiteral("Dim x\nx = .Count\n"), Language::Basic).toStdString(),
            "ERROR: test(2:5): '.' outside a With block");
  // Only the prefix is compared, so any error reported for a With on a number with no End With
  // passes.
  EXPECT_EQ(run(QStringLiteral("With 1\nWriteLn 2\n"), Language::Basic).toStdString().substr(0, 12), "ERROR: test(");
}

TEST(Library, BasicClassErrors) {
  struct Err {
    const char* src;
    const char* error;
  };
  // Each source's output must contain its error text. Substring matching leaves the rest of the
  // message, such as its position, free to vary.
  const Err cases[] = {
      {"Class A\n  Dim x\n", "'End Class' expected"},
      {"Class A\n  Overrides Sub Go()\n  End Sub\nEnd Class\n", "There is no method in an ancestor class to be overridden"},
      {"Class A\n  Sub Go()\n    x = 1\nEnd Class\n", "'sub' expected but 'Class' found"},
      {"Class A\n  Dim L As New TStringList\nEnd Class\n", "A field cannot be created with New"},
      {"Class A\n  Dim x\n  Dim x\nEnd Class\n", "Duplicate identifier 'x'"},
      {"Class A\n  Sub Go()\n    MyBase.Nothing()\n  End Sub\nEnd Class\n", "Undeclared identifier: 'Nothing'"},
      {"Class B Inherits NoSuchClass\nEnd Class\n", "Undeclared class: 'NoSuchClass'"},
  };
  for (const Err& c : cases) {
    // SCOPED_TRACE tags a failure with its source, and the full output is streamed into the
    // failure message.
    SCOPED_TRACE(c.src);
    const std::string out = run(QString::fromUtf8(c.src), Language::Basic).toStdString();
    EXPECT_NE(out.find(c.error), std::string::npos) << out;
  }
  // A body may use members declared below it; fields are not globals.
  const QString cls = QStringLiteral("Class C\n  Function Get()\n    Get = N + 1\n  End Function\n  Sub SetN(v)\n    N = v\n  End Sub\n  Dim N\nEnd Class\n"
                                     "Dim obj\nSet obj = New C\nobj.SetN 41\nWriteLn obj.Get()\n");
  // N is declared after both methods, yet SetN 41 stores into the field and Get returns 42.
  EXPECT_EQ(run(cls, Language::Basic).toStdString(), "42\n");
  EXPECT_NE(run(cls + QStringLiteral("WriteLn N\n"), Language::Basic).toStdString().find("Undeclared identifier"), std::string::npos);
}

// LoadFromFile reads what Windows programs write: a byte-order mark decides,
// then UTF-8 when the bytes are valid UTF-8, else Windows-1250.
TEST(Library, StringListFilesByEncoding) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The two lines are joined by CRLF, so each decoded file must split into exactly 2 lines, with
  // no empty third line.
  const QString text = QStringLiteral("zażółć\r\ngęślą");
  QByteArray utf16le("\xFF\xFE");
  // Builds UTF-16LE by hand: the FF FE mark, then for each UTF-16 unit its low byte before its
  // high byte.
  for (QChar c : text) utf16le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
  // The last entry has no byte-order mark and is meant to reach the Windows-1250 fallback; its
  // expected output is the same two words as the others.
  const struct {
    const char* name;
    QByteArray bytes;
  } files[] = {
      {"utf8.txt", text.toUtf8()},
      {"bom.txt", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
      {"utf16.txt", utf16le},
      {"cp1250.txt", QByteArray("za\xBF\xF3\xB3\xE6\r\ng\xEA\x9Cl\xB9")},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    QFile out(dir.filePath(QString::fromLatin1(f.name)));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(f.bytes);
    out.close();
    // Each file is loaded, printed, and saved again as name.out with no encoding argument.
    const QString src = QStringLiteral("var L: TStringList; begin L := TStringList.Create; L.LoadFromFile('%1');"
                                       " WriteLn(L.Count, ' ', L[0], ' ', L[1]); L.SaveToFile('%1.out'); end.")
                            .arg(out.fileName());
    EXPECT_EQ(run(src).toStdString(), "2 zażółć gęślą\n");
    QFile back(out.fileName() + QStringLiteral(".out"));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    // Every input, whatever its encoding, must come back as the UTF-8 text with CRLF after the
    // last line.
    EXPECT_EQ(QString::fromUtf8(back.readAll()), text + QStringLiteral("\r\n"));
  }
}

// SaveToFile writes what the named TEncoding says; every form reads back.
TEST(Library, StringListSavesInTheNamedEncoding) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString text = QStringLiteral("zażółć\r\n");
  // Both UTF-16 forms start with their byte-order mark, then store each unit low byte first or
  // high byte first.
  QByteArray utf16le("\xFF\xFE"), utf16be("\xFE\xFF");
  for (QChar c : text) {
    utf16le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    utf16be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
  }
  // The first case passes no encoding argument and expects UTF-8 with no mark, while
  // TEncoding.UTF8 adds EF BB BF. ANSI and Default must give identical single-byte output. ASCII
  // turns each of the four non-ASCII letters into '?'.
  const struct {
    const char* encoding;
    QByteArray bytes;
  } cases[] = {
      {"", text.toUtf8()},
      {", TEncoding.UTF8", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
      {", TEncoding.ANSI", QByteArray("za\xBF\xF3\xB3\xE6\r\n")},
      {", TEncoding.Default", QByteArray("za\xBF\xF3\xB3\xE6\r\n")},
      {", TEncoding.Unicode", utf16le},
      {", TEncoding.BigEndianUnicode", utf16be},
      {", TEncoding.ASCII", QByteArray("za????\r\n")},
  };
  // One path serves every case, and each SaveToFile overwrites the previous content before the
  // bytes are compared.
  const QString path = dir.filePath(QStringLiteral("out.txt"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    // %2 is spliced after the file name in both calls, so the file is read back in the same
    // encoding it was written in.
    const QString src = QStringLiteral("var L: TStringList; begin L := TStringList.Create; L.Add('zażółć'); L.SaveToFile('%1'%2);"
                                       " L.Clear; L.LoadFromFile('%1'%2); WriteLn(L.Count, ' ', L[0]); end.")
                            .arg(path, QString::fromLatin1(c.encoding));
    const bool ascii = QByteArray(c.encoding).contains("ASCII");
    EXPECT_EQ(run(src).toStdString(), ascii ? "1 za????\n" : "1 zażółć\n");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Comparing hex strings makes a mismatch print readable bytes.
    EXPECT_EQ(f.readAll().toHex().toStdString(), c.bytes.toHex().toStdString());
  }
}
