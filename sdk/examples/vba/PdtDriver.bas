Attribute VB_Name = "PdtDriver"
' PDT.dll from VBA (Office) and VB6, through DispCallFunc.
'
' The driver's operations are plain stdcall function pointers in a table, with
' the object as their LAST argument, so they cannot be reached with Declare;
' oleaut32's DispCallFunc calls an address with CC_STDCALL.
'
' Office's bitness must be the DLL's: 32-bit Office needs the 32-bit PDT.dll,
' 64-bit Office the 64-bit one. The code below is VBA7 (Office 2010 and later,
' PtrSafe and LongPtr, 32- and 64-bit). For VB6 and Office before 2010 (always
' 32-bit): drop PtrSafe and write Long wherever LongPtr stands.
'
' Usage:
'   PdtLoad "C:\Program Files (x86)\Shop\PDT.dll"   ' once; keep it loaded
'   Dim records As Variant
'   records = PdtReceive()   ' Empty: cancelled or nothing read
'   If Not IsEmpty(records) Then Debug.Print records(0)(0), records(0)(1)
Option Explicit

Private Declare PtrSafe Function LoadLibraryW Lib "kernel32" (ByVal fileName As LongPtr) As LongPtr
Private Declare PtrSafe Function GetProcAddress Lib "kernel32" _
    (ByVal module As LongPtr, ByVal procName As String) As LongPtr
Private Declare PtrSafe Sub CopyMemory Lib "kernel32" Alias "RtlMoveMemory" _
    (ByRef destination As Any, ByVal source As LongPtr, ByVal length As LongPtr)
Private Declare PtrSafe Function DispCallFunc Lib "oleaut32" _
    (ByVal instance As LongPtr, ByVal offsetOrAddress As LongPtr, ByVal callConv As Long, _
     ByVal returnType As Integer, ByVal count As Long, ByRef argTypes As Integer, _
     ByRef argValues As LongPtr, ByRef returned As Variant) As Long

Private Const CC_STDCALL As Long = 4
#If Win64 Then
Private Const PTR_SIZE As Long = 8
#Else
Private Const PTR_SIZE As Long = 4
#End If

Private driverObject As LongPtr

' Reads the pointer stored at address.
Private Function ReadPointer(ByVal address As LongPtr) As LongPtr
    Dim value As LongPtr
    CopyMemory value, address, PTR_SIZE
    ReadPointer = value
End Function

' T[index] with T = *O.
Private Function Slot(ByVal index As Long) As LongPtr
    Slot = ReadPointer(ReadPointer(driverObject) + index * PTR_SIZE)
End Function

' Calls a stdcall function that returns nothing, with pointer-sized arguments.
Private Sub CallStdcall(ByVal entry As LongPtr, ParamArray args() As Variant)
    Dim n As Long, i As Long
    n = UBound(args) + 1
    Dim values() As Variant, types() As Integer, pointers() As LongPtr
    ReDim values(0 To n - 1): ReDim types(0 To n - 1): ReDim pointers(0 To n - 1)
    For i = 0 To n - 1
        values(i) = args(i)              ' a LongPtr: vbLong on 32-bit, vbLongLong on 64-bit
        types(i) = VarType(values(i))
        pointers(i) = VarPtr(values(i))
    Next
    Dim ignored As Variant, hr As Long
    hr = DispCallFunc(0, entry, CC_STDCALL, vbEmpty, n, types(0), pointers(0), ignored)
    If hr <> 0 Then Err.Raise hr, "PdtDriver", "DispCallFunc failed"
End Sub

' Loads PDT.dll and makes a driver object: O = *InitDll().
Public Sub PdtLoad(ByVal path As String)
    Dim library As LongPtr, initDll As LongPtr, reference As LongPtr
    library = LoadLibraryW(StrPtr(path))
    If library = 0 Then Err.Raise vbObjectError + 1, "PdtDriver", _
        "cannot load " & path & " (error " & Err.LastDllError & "; 193: Office's bitness is not the DLL's)"
    initDll = GetProcAddress(library, "InitDll")
    If initDll = 0 Then Err.Raise vbObjectError + 2, "PdtDriver", "no InitDll in " & path
    ' InitDll takes no arguments and returns P: call it for its result.
    Dim noTypes As Integer, noValues As LongPtr, returned As Variant
#If Win64 Then
    Const VT_POINTER As Integer = vbLongLong
#Else
    Const VT_POINTER As Integer = vbLong
#End If
    If DispCallFunc(0, initDll, CC_STDCALL, VT_POINTER, 0, noTypes, noValues, returned) <> 0 Then
        Err.Raise vbObjectError + 3, "PdtDriver", "InitDll failed"
    End If
    reference = returned
    driverObject = ReadPointer(reference)
End Sub

' ReceiveData(&result, O): Empty when cancelled or nothing was read (the
' variant is untouched); Null when the reading failed (the log file beside
' the host's .exe, e.g. EXCEL.LOG, says why); otherwise an array 0 To n - 1
' of arrays (barcode As String, quantity As Long).
Public Function PdtReceive() As Variant
    Dim result As Variant                    ' Empty
    CallStdcall Slot(0), VarPtr(result), driverObject
    PdtReceive = result
End Function

' Configure(O): the settings dialog.
Public Sub PdtConfigure()
    CallStdcall Slot(1), driverObject
End Sub
