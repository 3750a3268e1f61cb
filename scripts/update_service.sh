# Sourced by run.sh: the stand-in update service on 127.0.0.1 for this run. It offers new
# sample pages and a client package whose stand-in updater runs when Varnok exits. Its keys and
# certificates are made for this run only, in the run's own folder; update.ini points Varnok at
# them and is put back when run.sh ends. Uses run.sh's BUILD_DIR, pids and cleanups.
update_config="${XDG_CONFIG_HOME:-$HOME/.config}/Varnok/update.ini"
update_version=1.0.1
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/varnok-run.XXXXXX")
remove_run_dir() {
    rm -rf "$run_dir"
}
cleanups+=(remove_run_dir)

start_update_service() {
    local tools="$BUILD_DIR/tests-bin/standins"
    local maker="$tools/varnok_updatepackage"
    "$maker" keys "$run_dir"
    "$maker" certificates Varnok "$run_dir"

    # The sample pages with their own text in the update section; the pages' XML files are
    # the user's data and stay out of the package.
    mkdir -p "$run_dir/pages" "$run_dir/client"
    (cd view/pages && find . -type f ! -name '*.xml' -exec cp --parents {} "$run_dir/pages" \;)
    sed -i "s/var pagesOrigin = 'as built';/var pagesOrigin = 'version $update_version from the update service';/" \
        "$run_dir/pages/update.js"
    "$maker" pack "$run_dir/package-private.pem" "$update_version" "$run_dir/pages" \
        "$run_dir/pages-$update_version.pkg"

    cp "$tools/Updater" "$run_dir/client/Updater.exe"
    "$maker" sign "$run_dir/signer.pem" "$run_dir/signer-key.pem" "$run_dir/client/Updater.exe" \
        "$run_dir/client/Updater.exe.p7s"
    "$maker" pack "$run_dir/package-private.pem" "$update_version" "$run_dir/client" \
        "$run_dir/client-$update_version.pkg"

    cat >"$run_dir/answer.json" <<ANSWER
{"code":0,"ret":{"type":"0","deployment":"client,html","version":"$update_version",
 "clientPackage":"{base}/files/client-$update_version.pkg",
 "devicePackage":"{base}/files/pages-$update_version.pkg"}}
ANSWER
    # Paced, so that the dialog's progress bar can be seen to run.
    "$tools/varnok_updateservice" --port-file "$run_dir/port" --answer "$run_dir/answer.json" \
        --rate 3000 \
        --file "/files/pages-$update_version.pkg=$run_dir/pages-$update_version.pkg" \
        --file "/files/client-$update_version.pkg=$run_dir/client-$update_version.pkg" \
        >/dev/null &
    pids+=($!)
    local tries
    for tries in $(seq 1 100); do
        [ -s "$run_dir/port" ] && break
        kill -0 "${pids[-1]}" 2>/dev/null || { echo "run.sh: the update service did not start" >&2; exit 1; }
        sleep 0.1
    done
    [ -s "$run_dir/port" ] || { echo "run.sh: the update service did not start" >&2; exit 1; }

    mkdir -p "$(dirname "$update_config")"
    if [ -e "$update_config" ]; then
        cp -p "$update_config" "$run_dir/update.ini.saved"
    fi
    cleanups+=(restore_update_config)
    cat >"$update_config" <<SETTINGS
[update]
host=127.0.0.1:$(cat "$run_dir/port")
packagePublicKey=$run_dir/package-public.pem
trustAnchor=$run_dir/anchor.pem
publisher=Varnok
SETTINGS
    cat >&2 <<MESSAGE
run.sh: the update service at http://127.0.0.1:$(cat "$run_dir/port") offers pages and a client
run.sh: of version $update_version: "Check for updates" on the page (or the check at start) opens
run.sh: the update dialog; after the update the stand-in updater records its start in
run.sh: $BUILD_DIR/bin/Updater.exe.args when Varnok exits.
MESSAGE
}

restore_update_config() {
    if [ -e "$run_dir/update.ini.saved" ]; then
        cp -p "$run_dir/update.ini.saved" "$update_config"
    else
        rm -f "$update_config"
    fi
}
