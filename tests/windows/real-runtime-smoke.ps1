# Smoke check of Corvantis on a real Windows 10/11 machine with the WebView2 runtime: what Wine
# and the SDK's test doubles cannot show. Installs silently, starts the program with the
# runtime's remote debugging port open, checks over the DevTools protocol that the page loaded
# on the app's origin, that a bridge call answers and that a sign-in link started through the
# URL protocol reaches the running page, then uninstalls.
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
$failures = 0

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

Step 'silent install' {
  $p = Start-Process -FilePath $Installer -ArgumentList '/S', '/NOAUTOSTART' -Wait -PassThru
  if ($p.ExitCode -ne 0) { throw "exit status $($p.ExitCode)" }
  if (-not (Test-Path (Join-Path $installDir 'corvantis-desktop.exe'))) { throw 'no program installed' }
}

# The runtime reads this variable; the program itself knows nothing of it.
$env:WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS = "--remote-debugging-port=$Port"
$program = Start-Process -FilePath (Join-Path $installDir 'corvantis-desktop.exe') -PassThru
Remove-Item Env:WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS

Step 'the page loads on the app origin' {
  $deadline = (Get-Date).AddSeconds(60)
  while ($true) {
    try { DevTools @('page', $origin) | Out-Null; break } catch {
      if ((Get-Date) -gt $deadline) { throw }
      Start-Sleep -Milliseconds 500
    }
  }
}

Step 'a bridge call answers' {
  $status = DevTools @('call', 'get_capture_status') | ConvertFrom-Json
  if ($null -eq $status.paused) { throw "unexpected answer: $status" }
}

Step 'a sign-in link reaches the running page' {
  DevTools @('watch-link') | Out-Null
  $link = 'corvantis-desktop://auth-callback?code=x'
  Start-Process $link
  DevTools @('wait-link', $link) | Out-Null
  if ($program.HasExited) { throw 'the running program ended' }
}

if (-not $program.HasExited) {
  $program.CloseMainWindow() | Out-Null
  if (-not $program.WaitForExit(15000)) { $program.Kill() }
}

Step 'silent uninstall' {
  # _?= keeps the uninstaller in place, so that its exit status is its own.
  $p = Start-Process -FilePath (Join-Path $installDir 'uninstall.exe') `
    -ArgumentList '/S', "_?=$installDir" -Wait -PassThru
  if ($p.ExitCode -ne 0) { throw "exit status $($p.ExitCode)" }
  Remove-Item -Recurse -Force $installDir -ErrorAction SilentlyContinue
  if (Test-Path 'HKCU:\Software\Classes\corvantis-desktop') { throw 'the URL protocol is still registered' }
}

Write-Host "$failures failed"
exit $failures
