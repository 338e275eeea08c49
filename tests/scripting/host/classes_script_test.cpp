// The foundation classes as scripts use them: the record containers
// (TKelFMUniItem, TKelFMDictionary, TKelFMDataTable), the XML reader's
// same-name navigation and its file pool (TXMLBuffers), and the database's
// transactions, binary columns, first-row dictionaries and connection texts.
#include "hostcases.h"

#include <QTemporaryDir>

using namespace vkp;
using vkp::test::THostCase;

namespace {

// P is a temporary folder with a trailing separator; DB an SQLite database in
// it with the table t (1, 'x').
const THostCase kClassCases[] = {
    {"TKelFMUniItem keeps its three texts",
     "U := TKelFMUniItem.Create('a', 'b', 'c'); U.Value := U.Value + '!'; Result := U.Name + U.Value + U.Value2; U.Free", "ab!c"},
    {"TKelFMDictionary: keys in any case, values on one line, IDs",
     "D := TKelFMDictionary.Create; D.Add('Klucz', 'v1'); D.AddExt('b', 'l1' + #13#10 + 'l2', 7); D.Add('KLUCZ', 'v2');"
     "Result := IntToStr(D.Count) + ' ' + D.Get('klucz', '') + ' ' + D.Get('none', 'def') + ' ' + D.GetKey(1) + ' ' + D.GetValue(1) + ' ' +"
     "BoolToStr(D.Get('B', S, I), True) + IntToStr(I) + ' ' + IntToStr(Length(S)) + ' ' + BoolToStr(D.Get('none', S, I), True) + IntToStr(I);"
     "D.Delete('klucz'); D.Delete(5); Result := Result + ' ' + IntToStr(D.Count) + D.GetKey(0); D.Free",
     "2 v2 def b l1#13#10l2 True7 6 False-1 1b"},
    {"TKelFMDictionary with CorrectValue turns apostrophes of a quoted value into double quotes",
     "D := TKelFMDictionary.Create; D.CorrectValue := True; D.Add('q', '''x'''); D.Add('p', 'a''b'); Result := D.Get('q', '') + D.Get('p', ''); D.Free",
     "\"x\"a'b"},
    {"TKelFMDataTable rows outlive a Delete for the script that holds them",
     "T := TKelFMDataTable.Create; R := T.Add; R.Add('a', '1'); T.AddItem('b', '2');"
     "Result := IntToStr(T.Count) + T.FindValue(1, 'B', 'd') + T.FindValue(5, 'b', 'd') + '|' + T.FindValue(1, 'x', 'd');"
     "T.Delete(0); Result := Result + ' ' + IntToStr(T.Count) + R.Get('a', '') + T.Items[0].Get('b', '') + BoolToStr(T.getItem(3) = nil, True); T.Free",
     "22|d 112True"},
    {"TKelFMDataTable.AddRow takes the current row of a query result",
     "T := TKelFMDataTable.Create; Q := DB.GetTable('SELECT id, nazwa FROM t'); R := T.AddRow(Q);"
     "Result := R.GetKey(0) + '=' + R.Get('id', '') + ' ' + R.Get('NAZWA', '') + ' ' + BoolToStr(T.AddRow(nil) = nil, True) + IntToStr(T.Count); Q.Free; T.Free",
     "id=1 x True1"},
    {"GetValuesDict gives the first row, nil without one",
     "R := DB.GetValuesDict('SELECT nazwa, id FROM t'); Result := R.GetKey(0) + R.GetKey(1) + R.Get('nazwa', '') + ' ' +"
     "BoolToStr(DB.GetValuesDict('SELECT * FROM t WHERE id = 9') = nil, True)",
     "nazwaidx True"},
    {"Transactions: Rollback drops, Start begins one with the next statement, Commit keeps",
     "DB.BeginTransaction; DB.ExecSQL('INSERT INTO t VALUES (2, ''y'')'); DB.Rollback; Result := DB.GetValueS('SELECT count(*) FROM t');"
     "DB.Start; DB.ExecSQL('INSERT INTO t VALUES (3, ''z'')'); DB.Rollback; Result := Result + DB.GetValueS('SELECT count(*) FROM t');"
     "DB.BeginTransaction; DB.ExecSQL('INSERT INTO t VALUES (4, ''w'')'); DB.Commit; Result := Result + DB.GetValueS('SELECT count(*) FROM t')",
     "112"},
    {"UpdateBlobSQL writes Base64 bytes and a file's bytes",
     "DB.ExecSQL('CREATE TABLE b (id integer, data blob)'); DB.ExecSQL('INSERT INTO b VALUES (1, NULL)'); DB.ExecSQL('INSERT INTO b VALUES (2, NULL)');"
     "DB.UpdateBlobSQL('b', 'data', 'id=1', '', '%base64%YWJj'); TKelFMUtils.SaveTextToFile('zawartość', P + 'f.bin', 'utf8nobom'); { 11 bytes and CR LF }"
     "DB.UpdateBlobSQL('b', 'data', 'id=2', P + 'f.bin', '');"
     "Result := DB.GetValueS('SELECT data FROM b WHERE id = 1') + ' ' + DB.GetValueS('SELECT length(data) FROM b WHERE id = 2')",
     "abc 13"},
    {"Connection texts: CreateCon reads a link, CDB describes an open database",
     "C := TKelDatabasesConnection.CreateCon('MySQL#db.example#3307#jan#tajne#sklep');"
     "Result := C.Protocol + ' ' + C.Host + ' ' + IntToStr(C.Port) + ' ' + C.Login + ' ' + C.Database + ' ' +"
     "TKelDatabasesConnection.CreateCon(C.Link).Host + ' ' + DB.CDB.Protocol + ' ' + BoolToStr(TKelDatabase.CreateCon('') = nil, True)",
     "mysql db.example 3307 jan sklep db.example sqlite True"},
    {"IXMLNode walks the siblings of its own name",
     "X := TXMLDocument.Create; X.LoadFromCode('<a><b>x</b><c/><b>y</b><b>z</b></a>'); X.Active := True; N := X.DocumentElement.FindNode('B');"
     "Result := N.Text + N.Next.Text + N.Next.Next.Text + ' ' + IntToStr(N.RowCount) + IntToStr(N.NextCount) + ' ' + N.Last.Text + N.Last.Previous.Text +"
     "N.Last.First.Text + ' ' + BoolToStr(N.Previous = nil, True) + BoolToStr(N.Last.Next = nil, True) + ' ' + N.NextSibling.NodeName + ' ' + X.DocumentElement.SubText",
     "xyz 34 zyx TrueTrue c x</b><c/><b>y</b><b>z"},
    {"IXMLNode look-ups by name, attribute and index",
     "N := IXMLNode.XML2Node('<r K=\"v\" z><i n=\"1\">a</i><i n=\"2\">b</i><j>7</j></r>'); TXMLBuffers.Create.Free;"
     "Result := N.getAttr('k', '') + N.getAttrNM(1) + '[' + N.getAttrN('z') + '] ' + IntToStr(N.getAttrCount) + ' ' + N.GetNodeElementValue('i', 'n', '2', 'd') +"
     "N.GetNodeElementAttrValue('i', 'n', '1', 'n', 'd') + N.GetNodeElementValue('i', 'n', '3', 'd') + ' ' + IntToStr(N.GetElementValueI('j', 0)) + ' ' +"
     "IntToStr(N.FindField('J')) + N.FindFieldByIndex(1).Text + ' ' + N.ChildNodes.FindNode('i', 'n', '2').Text + IntToStr(N.ChildNodes.FindNodeIndex('j'));"
     "N.GetFieldNames(L); Result := Result + ' ' + L.CommaText",
     "vz[] 2 b1d 7 2b b2 i,i,j"},
    {"TXMLBuffers parses a file once into its pool and reads its params",
     "TKelFMUtils.SaveTextToUTF8File('<root><param name=\"x\" value=\"1\"/><param name=\"y\"><![CDATA[<b>]]></param></root>', P + 'p.xml');"
     "B := TXMLBuffers.Create; X := B.ParseXMLFile(P + 'p');"
     "Result := TXMLBuffers.GetUniParam(X, 'x', 'd') + TXMLBuffers.GetUniParam(X, 'y', 'd') + TXMLBuffers.GetUniParam(X, 'z', 'd') + ' ' +"
     "BoolToStr(B.ParseXMLFile(P + 'p.xml').DocumentElement.NodeName = 'root', True) + IntToStr(B.Count) + ' ' + BoolToStr(B.ParseXMLFile(P + 'none') = nil, True) + ' ' +"
     "IntToStr(TXMLBuffers.GetAttr(X.DocumentElement.FindNode('param'), 'value', 5)) + TXMLBuffers.GetAttr(X.DocumentElement, 'none', 'd') + ' ' +"
     "B.ParseXMLCode('<q>w</q>', False).DocumentElement.Text + IntToStr(B.Count) + ' ' + TXMLBuffers.CleanParam('[[a]] &amp;', True); B.Free",
     "1<b>d True1 True 1d w1 <a> &"},
};

} // namespace

// Runs every row of kClassCases in one interpreter; each row's script must leave Result equal to
// the text beside it. Dictionary row, worked: 'Klucz' and 'KLUCZ' are one key, so the second Add
// replaces v1 and Count stays 2; GetValue(1) shows the two-line value as l1#13#10l2, while the var
// form of Get hands back its six raw characters with ID 7, and a missing key gives False and -1;
// Delete(5) removes nothing.
TEST(ClassesScript, ContainersXmlAndDatabase)
{
    // The folder reaches the scripts as P with a trailing separator, so they build paths as P +
    // 'name'.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Data-table row, worked: FindValue with a missing key gives the default 'd', but on row 5 of
    // two it gives an empty text, hence "22|d"; after Delete(0) R still reads '1', the former
    // second row is Items[0] and getItem(3) is nil, hence "112True".
    vkp::test::THostCaseFrame frame;
    // Connection row, worked: the protocol comes back lower-cased as mysql, the link of a created
    // connection parses back to the same host, and an empty text gives nil.
    frame.Prelude = QStringLiteral("uses KelFMUtils, KelFMXMLReader, KelFMDatabases;\n");
    // One declaration serves every row, so rows must use these names and types; D and R are both
    // dictionaries because GetValuesDict hands one back.
    frame.Locals = QStringLiteral("U: TKelFMUniItem; D, R: TKelFMDictionary; T: TKelFMDataTable; DB: TKelDatabase; Q: TKelTable; "
                                  "X: TXMLDocument; N: IXMLNode; B: TXMLBuffers; C: TKelDatabasesConnection; L: TStringList; S: string; I: Integer;");
    // DeleteFile before CreateSQLite makes t start with just (1, 'x'), which the transaction row's
    // counts rest on: 1 after Rollback, still 1 after Start and Rollback, 2 after Commit, hence
    // "112". L is made here for GetFieldNames in the XML look-up row.
    frame.Setup = QStringLiteral("L := TStringList.Create; DeleteFile(P + 'c.db'); DB := TKelDatabase.CreateSQLite(P + 'c.db');"
                                 "DB.ExecSQL('CREATE TABLE t (id integer, nazwa varchar(10))'); DB.ExecSQL('INSERT INTO t VALUES (1, ''x'')');");
    // Teardown frees exactly what Setup created, DB and L.
    frame.Teardown = QStringLiteral("DB.Free; L.Free;");
    // Blob row, worked: 'zawartość' in UTF-8 is 11 bytes and the file adds CR LF, so length(data)
    // is 13; the '%base64%' value is stored decoded and reads back as abc.
    TKelVCLInterpreter h;
    // XML pool row, worked: ParseXMLFile finds p.xml from P + 'p', parsing it again by full name
    // leaves Count at 1, a missing file gives nil, and ParseXMLCode with False adds nothing, so
    // Count is still 1; the CDATA param y gives <b>, and CleanParam turns '[[a]] &amp;' into '<a>
    // &'.
    vkp::test::runHostCases(h, kClassCases, frame, dir.path() + QLatin1Char('/'));
}
