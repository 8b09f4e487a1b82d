# Smoke check of Corvantis on a real Windows 10/11 machine with the WebView2 runtime: what Wine
# and the SDK's test doubles cannot show. Installs silently (starting at sign-in), then:
#   - closes the window while its web view is still being created: the program ends quietly;
#   - starts the program with the runtime's remote debugging port open and checks over the
#     DevTools protocol that the page loaded on the app's origin and its own code ran, that a
#     bridge call answers, and that a worker's request is served (the newer resource filter);
#   - hands over a sign-in link through the URL protocol while another window is in front: the
#     link reaches the page and the program's window comes to the front;
#   - ends the web view's browser process: the program makes a new web view and the page is
#     back;
#   - uninstalls with the documented command (uninstall.exe /S), which must return once done,
#     and checks that the program, the sign-in start, the uninstall entry, the Start-menu
#     entry and the URL protocol are gone.
#
#   powershell -ExecutionPolicy Bypass -File real-runtime-smoke.ps1 -Installer <setup.exe>
#
# Needs Node.js 20 or later on the PATH (devtools-check.mjs, beside this script, is the
# DevTools client). Run it as the user who will use Corvantis, with the program not running.
param(
  [Parameter(Mandatory = $true)][string]$Installer,
  [int]$Port = 9333
)
$ErrorActionPreference = 'Stop'
$origin = 'https://corvantis.localhost'
$check = Join-Path $PSScriptRoot 'devtools-check.mjs'
$installDir = Join-Path $env:LOCALAPPDATA 'Programs\Corvantis'
$exe = Join-Path $installDir 'corvantis-desktop.exe'
$runKey = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Run'
$uninstallKey = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.arvelmont.corvantis-desktop'
$startMenuEntry = Join-Path $env:APPDATA 'Microsoft\Windows\Start Menu\Programs\Corvantis.lnk'
$failures = 0

Add-Type -Namespace Smoke -Name Win32 -MemberDefinition @'
[DllImport("user32.dll")] public static extern System.IntPtr GetForegroundWindow();
[DllImport("user32.dll")] public static extern uint GetWindowThreadProcessId(System.IntPtr window, out uint processId);
'@

function Step([string]$name, [scriptblock]$body) {
  try {
    & $body
    Write-Host "passed: $name"
  } catch {
    Write-Host "FAILED: $name - $($_.Exception.Message)"
    $script:failures++
  }
}

function DevTools([string[]]$arguments) {
  $output = & node $check $Port @arguments 2>&1
  if ($LASTEXITCODE -ne 0) { throw "$output" }
  return $output
}

function WaitForPage([int]$seconds) {
  $deadline = (Get-Date).AddSeconds($seconds)
  while ($true) {
    try { DevTools @('page', $origin) | Out-Null; return } catch {
      if ((Get-Date) -gt $deadline) { throw }
      Start-Sleep -Milliseconds 500
    }
  }
}

function ForegroundProcessId {
  $id = [uint32]0
  [Smoke.Win32]::GetWindowThreadProcessId([Smoke.Win32]::GetForegroundWindow(), [ref]$id) | Out-Null
  return $id
}

# The check installs, starts and uninstalls the program: a running copy would refuse all of it.
$running = @(Get-Process -Name 'corvantis-desktop' -ErrorAction SilentlyContinue)
if ($running.Count -gt 0) {
  Write-Host ("Corvantis is already running (process $($running.Id -join ', ')). Close it " +
    '(and wait for it to end) before running this check; it installs, starts and uninstalls ' +
    'the program.')
  exit 1
}

Step 'silent install' {
  $p = Start-Process -FilePath $Installer -ArgumentList '/S' -Wait -PassThru
  if ($p.ExitCode -ne 0) { throw "exit status $($p.ExitCode)" }
  if (-not (Test-Path $exe)) { throw 'no program installed' }
  if (-not (Get-ItemProperty $runKey -Name Corvantis -ErrorAction SilentlyContinue)) { throw 'no sign-in start' }
}

Step 'closing the window while the web view is being created ends the program quietly' {
  $p = Start-Process -FilePath $exe -PassThru
  $deadline = (Get-Date).AddSeconds(30)
  while ($p.MainWindowHandle -eq 0 -and -not $p.HasExited) {
    if ((Get-Date) -gt $deadline) { throw 'the window never appeared' }
    Start-Sleep -Milliseconds 20
    $p.Refresh()
  }
  $p.CloseMainWindow() | Out-Null
  if (-not $p.WaitForExit(20000)) { $p.Kill(); throw 'the program did not end' }
  # 101 is a failed start, 1 the crash dialog: either would have shown a box.
  if ($p.ExitCode -ne 0) { throw "exit status $($p.ExitCode)" }
}

# The runtime reads this variable, also for a web view made again; the program knows nothing of it.
$env:WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS = "--remote-debugging-port=$Port"
$program = Start-Process -FilePath $exe -PassThru
Remove-Item Env:WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS

Step "the page loads on the app origin and its own code runs" { WaitForPage 60 }

Step 'a bridge call answers' {
  $status = DevTools @('call', 'get_capture_status') | ConvertFrom-Json
  if ($null -eq $status.paused) { throw "unexpected answer: $status" }
}

Step "a worker's request is served (the resource filter for every source kind)" {
  DevTools @('worker-fetch', '/index.html') | Out-Null
}

Step 'a sign-in link reaches the running page, and its window comes to the front' {
  DevTools @('watch-link') | Out-Null
  $other = Start-Process -FilePath 'notepad.exe' -PassThru
  try {
    $deadline = (Get-Date).AddSeconds(15)
    while ((ForegroundProcessId) -ne $other.Id) {
      if ((Get-Date) -gt $deadline) { throw 'notepad never came to the front' }
      Start-Sleep -Milliseconds 200
    }
    $link = 'corvantis-desktop://auth-callback?code=x'
    Start-Process $link
    DevTools @('wait-link', $link) | Out-Null
    if ($program.HasExited) { throw 'the running program ended' }
    $deadline = (Get-Date).AddSeconds(10)
    while ((ForegroundProcessId) -ne $program.Id) {
      if ((Get-Date) -gt $deadline) { throw "the window in front belongs to process $(ForegroundProcessId), not Corvantis ($($program.Id))" }
      Start-Sleep -Milliseconds 200
    }
  } finally {
    Stop-Process -Id $other.Id -Force -ErrorAction SilentlyContinue
  }
}

Step "after the web view's browser process ends, the page is back" {
  $browsers = @(Get-CimInstance Win32_Process -Filter "Name = 'msedgewebview2.exe' AND ParentProcessId = $($program.Id)")
  if ($browsers.Count -eq 0) { throw "no browser process of the program's web view was found" }
  foreach ($b in $browsers) { Stop-Process -Id $b.ProcessId -Force }
  Start-Sleep -Seconds 2
  if ($program.HasExited) { throw "the program ended (exit status $($program.ExitCode))" }
  WaitForPage 60
  $status = DevTools @('call', 'get_capture_status') | ConvertFrom-Json
  if ($null -eq $status.paused) { throw "unexpected answer after the recovery: $status" }
}

if (-not $program.HasExited) {
  $program.CloseMainWindow() | Out-Null
  if (-not $program.WaitForExit(15000)) { $program.Kill() }
}

Step 'silent uninstall with the documented command' {
  $p = Start-Process -FilePath (Join-Path $installDir 'uninstall.exe') -ArgumentList '/S' -Wait -PassThru
  if ($p.ExitCode -ne 0) { throw "exit status $($p.ExitCode)" }
  # Checked at once: the command returns when the uninstall has finished. Only uninstall.exe,
  # which ran until then, may take a moment longer where Windows refused to move it away.
  $left = @()
  $deadline = (Get-Date).AddSeconds(10)
  while ((Test-Path $installDir) -and (Get-Date) -lt $deadline) {
    if (@(Get-ChildItem $installDir -Force | Where-Object Name -ne 'uninstall.exe').Count -gt 0) { break }
    Start-Sleep -Milliseconds 250
  }
  if (Test-Path $installDir) { $left += "the install folder ($((Get-ChildItem $installDir -Force | ForEach-Object Name) -join ', '))" }
  if (Get-ItemProperty $runKey -Name Corvantis -ErrorAction SilentlyContinue) { $left += 'the sign-in start' }
  if (Test-Path $uninstallKey) { $left += 'the uninstall entry' }
  if (Test-Path $startMenuEntry) { $left += 'the Start-menu entry' }
  if (Test-Path 'HKCU:\Software\Classes\corvantis-desktop') { $left += 'the URL protocol' }
  if ($left.Count -gt 0) { throw "left after the uninstall: $($left -join '; ')" }
}

Write-Host "$failures failed"
exit $failures
