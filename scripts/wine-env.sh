# wine-env.sh, sourced by every script that runs Wine: the environment they
# share. Debian's wineserver beside its loaders, no debug channels, and the
# DLLs that a run without sound, .NET, a browser engine or a desktop menu
# must not load. A value the caller already set stays; a script that wants
# these values whatever its caller set unsets them first.
export WINESERVER="${WINESERVER:-/usr/lib/wine/wineserver}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winealsa.drv=d;mscoree=d;mshtml=d;winemenubuilder.exe=d}"
