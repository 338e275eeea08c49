' Classes in the Basic-like language
Dim Log
Log = ""

Class TAnimal
  Public Name As String
  Private FLegs As Integer
  Sub New(AName, ALegs)
    Name = AName
    FLegs = ALegs
  End Sub
  Public Overridable Function Speak() As String
    Return "..."
  End Function
  Function Describe() As String
    Describe = Name & " (" & Legs & " legs) says " & Me.Speak()
  End Function
  Property Legs As Integer
    Get
      Return FLegs
    End Get
    Set(v As Integer)
      If v < 0 Then v = 0
      FLegs = v
    End Set
  End Property
  Property Tag
  Shared Function Kind() As String
    Return "animal"
  End Function
  Sub Destroy()
    Log = Log & "bye " & Name & ";"
  End Sub
End Class

Class TDog
  Inherits TAnimal
  Sub New(AName)
    MyBase.New(AName, 4)
  End Sub
  Public Overrides Function Speak() As String
    Return "Woof, not " & MyBase.Speak()
  End Function
End Class

Class TShape
  Public MustOverride Function Area() As Double
End Class

Class TSquare(TShape)
  Dim Side
  Public Overrides Function Area() As Double
    Return Side * Side
  End Function
End Class

Dim a, d, s, sh
Set a = New TAnimal("Cat", 4)
Set d = New TDog("Rex")
WriteLn a.Describe()
WriteLn d.Describe()
d.Legs = -3
a.Tag = "pet"
WriteLn d.Legs & " " & a.Tag & " " & TAnimal.Kind() & " " & d.ClassName
Set s = New TSquare
s.Side = 3
WriteLn "area " & s.Area()
Set sh = New TShape
Try
  sh.Area()
Catch e
  WriteLn "abstract: " & e.ClassName
End Try
d.Free
a.Free
WriteLn Log
