' Basic-like script: the same runtime as the Pascal-like language
Dim total, i, names(2)
Dim sl

Function Square(ByVal x)
  Square = x * x
End Function

Sub AddOne(ByRef n)
  n = n + 1
End Sub

Function Classify(n)
  Select Case n
    Case 0
      Classify = "zero"
    Case 1, 2, 3
      Classify = "small"
    Case 4 To 9
      Classify = "medium"
    Case Is >= 100
      Classify = "huge"
    Case Else
      Classify = "large"
  End Select
End Function

total = 0
For i = 1 To 10 Step 3
  total = total + Square(i)
Next
WriteLn "sum of squares: " & total

i = 5
AddOne i
WriteLn "after AddOne: " & i

names(0) = "Ala"
names(1) = "Ola"
names(2) = "Ela"
Dim n
For Each n In names
  Write n & " "
Next
WriteLn ""

If total > 100 Then
  WriteLn "big"
ElseIf total > 50 Then
  WriteLn "medium"
Else
  WriteLn "small"
End If

If i = 6 Then WriteLn "single-line if" Else WriteLn "never"

i = 0
Do While i < 5
  i = i + 2
Loop
WriteLn "do while: " & i

i = 0
Do
  i = i + 1
  If i = 3 Then Exit Do
Loop Until i > 10
WriteLn "exit do at " & i

While i > 0
  i = i - 1
Wend
WriteLn "wend: " & i

WriteLn Classify(0) & " " & Classify(2) & " " & Classify(7) & " " & Classify(50) & " " & Classify(500)

Try
  i = 10 \ 0
  WriteLn "not reached"
Catch e
  WriteLn "caught: " & e.Message
Finally
  WriteLn "finally"
End Try

sl = TStringList.Create
sl.Add "b"
sl.Add "a"
sl.Sort
WriteLn sl.CommaText & " " & sl.Count
sl.Free

WriteLn UCase(Left("hello", 3)) & Mid("abcdef", 2, 3) & Right("xyz", 1) & " " & Len("four") & " " & InStr("hello", "l")
WriteLn 7 \ 2 & " " & 7 Mod 3 & " " & 2 ^ 10 & " " & (1 = 1) & " " & Format("%.2f", 3.14159)
Dim parts
parts = Split("a,b,c", ",")
WriteLn UBound(parts) & " " & Join(parts, "-")
ReDim arr(3)
arr(3) = "last"
ReDim Preserve arr(5)
WriteLn UBound(arr) & " " & arr(3)
