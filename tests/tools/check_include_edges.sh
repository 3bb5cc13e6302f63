#!/usr/bin/env bash
# The rooms' include edges point one way (HACKING.md draws them). Fails with
# every include in the program's code that breaks a rule, one line each.
#   tests/tools/check_include_edges.sh <source top> <Qt's header folder>
# The Qt folder (the one holding QtCore/, QtWidgets/...) tells a widget or GUI
# header included by its class name (<QMainWindow>) from a QtCore one.
set -uo pipefail
top=${1:-$(dirname "$0")/../..}
qt_headers=${2:-}
cd "$top" || exit 2
if [ -z "$qt_headers" ] || [ ! -d "$qt_headers/QtCore" ]; then
    echo "usage: $0 <source top> <Qt's header folder, e.g. /usr/include/x86_64-linux-gnu/qt6>" >&2
    exit 2
fi

# The Qt modules whose headers only the views and the window may include.
gui_modules='Gui|Widgets|OpenGL|OpenGLWidgets|PrintSupport|Svg|SvgWidgets|Quick|QuickWidgets|Qml'

# place <path of a source file>: sets place to the part of the program it belongs to.
place() {
    local first=${1%%/*} rest=${1#*/}
    local second=${rest%%/*}
    case $1 in
    base/*) place=base ;;
    platform/*/*) place=platform/$second ;;
    link/page/* | script/page/* | sources/page/*) place=$first/page ;;
    link/* | script/* | sources/*) place=$first ;;
    app/core/* | app/headless/* | app/window/* | app/bus/*) place=app/$second ;;
    app/*) place=app ;;
    dist/*) place=dist ;;
    tools/*) place=tools ;;
    *) place=other ;;
    esac
}

# kind <included name> <quote or angle>: sets kind to what an include reaches.
kind() {
    local name=$1 form=$2
    if [ "$form" = angle ]; then
        kind=system
        if [[ $name =~ ^Qt($gui_modules)(/|$) ]]; then
            kind=gui
        elif [[ $name =~ ^Q[A-Za-z0-9]*$ ]]; then
            local module
            for module in ${gui_modules//|/ }; do
                [ -e "$qt_headers/Qt$module/$name" ] && kind=gui
            done
        fi
        return
    fi
    case $name in
    ../* | */../* | ./*) kind=relative ;;
    */*) place "$name" && kind=$place ;;
    *) kind=sibling ;;
    esac
}

# why <place> <kind>: sets rule to the rule that the include breaks, or to
# nothing when the place may include the kind.
why() {
    local from=$1 to=$2 own_room
    rule=""
    case $to in
    relative) rule="a relative path goes around the include paths"; return ;;
    system | sibling) return ;;
    other) rule="the program includes no test, benchmark or board file"; return ;;
    esac
    case $from in
    base)
        [ "$to" = base ] && return
        rule="base/ knows no room, no layer and no widget" ;;
    platform/ui)
        [[ $to == base || $to == platform/* || $to == gui ]] && return
        rule="platform/ knows no room" ;;
    platform/*)
        [[ $to == base || ($to == platform/* && $to != platform/ui) ]] && return
        [[ $to == gui || $to == platform/ui ]] && rule="the layer $from uses widgets" && return
        rule="platform/ knows no room" ;;
    link | script | sources)
        [[ $to == base || $to == "$from" || ($to == platform/* && $to != platform/ui) ]] && return
        case $to in
        gui | platform/ui | */page | app/window) rule="the engine in $from/ uses widgets" ;;
        link | script | sources) rule="$from/ reaches the other rooms through base/ only" ;;
        *) rule="$from/ knows no host" ;;
        esac ;;
    */page)
        own_room=${from%/page}
        [[ $to == base || $to == platform/* || $to == gui || $to == "$own_room" || $to == "$from" ]] && return
        case $to in
        link | script | sources | */page) rule="the page $from/ shows its own room only" ;;
        *) rule="the page $from/ knows no host" ;;
        esac ;;
    app/core | app/headless | app/bus)
        [[ $to == base || $to == link || $to == script || $to == sources || $to == app/core || $to == dist ]] && return
        [[ $to == platform/* && $to != platform/ui ]] && return
        [[ $from == app/headless && $to == app/headless ]] && return
        [[ $from == app/bus && $to == app/bus ]] && return
        case $to in
        gui | platform/ui | */page | app/window) rule="$from/ runs without a window: no widgets, no pages" ;;
        *) rule="$from/ knows no other host" ;;
        esac ;;
    app/window)
        [ "$to" = app/headless ] && rule="the window knows no other host" ;;
    dist)
        [[ $to == dist || $to == gui ]] && return
        rule="dist/ knows no room" ;;
    esac
}

failures=0
while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    text=${rest#*:}
    if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
        name=${BASH_REMATCH[1]} form=quote
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
        name=${BASH_REMATCH[1]} form=angle
    else
        continue
    fi
    [[ $name == *.moc ]] && continue
    place "$file"
    from=$place
    kind "$name" "$form"
    why "$from" "$kind"
    if [ -n "$rule" ]; then
        echo "$file:$line: $text: $rule"
        failures=$((failures + 1))
    fi
done < <(grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include' \
    base platform link script sources app dist tools 2>/dev/null | sort)

if [ "$failures" -eq 0 ]; then
    echo "include edges: all point the way they should"
    exit 0
fi
echo "$failures include(s) break the rules in HACKING.md"
exit 1
