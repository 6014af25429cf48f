#include "update/installscript.h"

namespace vesper {

QString installScriptText()
{
    return QStringLiteral(R"SCRIPT(#!/bin/bash
# Vesper's install helper: $1 the process to wait for, $2 the installed
# application, $3 the staged new version. See src/update/installscript.h.
pid=$1 app=$2 staged=$3
old=$app/.vesper-update-old

# Wait until the running Vesper has ended (a zombie counts as ended).
while state=$(ps -o stat= -p "$pid") && [ "${state#Z}" = "$state" ]; do
    sleep 0.1
done

files=()
while IFS= read -r -d '' f; do
    files+=("${f#./}")
done < <(cd -- "$staged" && find . ! -type d -print0)
[ "${#files[@]}" -gt 0 ] || exit 1

moved=()
placed=()
restore() {
    for f in "${placed[@]}"; do rm -f -- "$app/$f"; done
    for f in "${moved[@]}"; do mv -f -- "$old/$f" "$app/$f"; done
    rm -rf -- "$old"
    exit 1
}

rm -rf -- "$old"
for f in "${files[@]}"; do
    if [ -e "$app/$f" ] || [ -L "$app/$f" ]; then
        mkdir -p -- "$(dirname -- "$old/$f")" && mv -f -- "$app/$f" "$old/$f" || restore
        moved+=("$f")
    fi
done
for f in "${files[@]}"; do
    mkdir -p -- "$(dirname -- "$app/$f")" && mv -f -- "$staged/$f" "$app/$f" || restore
    placed+=("$f")
done

setsid -f "$app/bin/vesper" </dev/null >/dev/null 2>&1
rm -rf -- "$old" "$staged"
rm -f -- "$0"
)SCRIPT");
}

QStringList installScriptArguments(const QString &script, qint64 pid, const QString &app,
                                   const QString &staged)
{
    return {script, QString::number(pid), app, staged};
}

} // namespace vesper
