# unknown-option: tellarc with an option it does not know prints its usage on
# standard error and exits with status 64, shows no window and makes no
# channel section.
# ctest: RESOURCE_LOCK rozarever

scenario() {
    start_map_watch
    local cases=(
        # name|arguments
        "alone|--bogus"
        "before-channel|--bogus --channel $CHANNEL"
        "after-channel|--channel $CHANNEL --bogus"
    )
    local row name args rc default_before maps
    for row in "${cases[@]}"; do
        name=${row%%|*}
        read -ra args <<<"${row#*|}"
        default_before=$(channel_exists "" && echo there || echo absent)
        x_mark "$name.before"
        rc=0
        timeout 30 "$PREFIX/bin/tellarc" "${args[@]}" >"$S/$name.out" 2>"$S/$name.err" || rc=$?
        x_mark "$name.after"

        [ "$rc" -eq 64 ] ||
            check_failed "tellarc ${args[*]}: exit status $rc, expected 64 (124: still running" \
                "after 30 s); standard error:$(echo; show "$S/$name.err")"
        grep -q '^Usage: tellarc' "$S/$name.err" && grep -qF -- '--channel' "$S/$name.err" ||
            check_failed "tellarc ${args[*]}: no usage text naming --channel on standard error;" \
                "it got:$(echo; show "$S/$name.err")"
        [ ! -s "$S/$name.out" ] ||
            check_failed "tellarc ${args[*]}: wrote to standard output:$(echo; show "$S/$name.out")"
        maps=$(maps_between "$name.before" "$name.after")
        [ "$maps" -eq 0 ] ||
            check_failed "tellarc ${args[*]}: $maps window(s) were shown (xev log: $MAP_LOG)"
        channel_gone "$CHANNEL" ||
            check_failed "tellarc ${args[*]}: $(channel_file "$CHANNEL") was created"
        # The default channel can only be watched where it was not there
        # before; one that is held belongs to a viewer that runs, not to this
        # process, which has ended.
        if [ "$default_before" = absent ] && channel_exists "" && ! channel_in_use ""; then
            check_failed "tellarc ${args[*]}: $(channel_file "") was created"
            rm -f "$(channel_file "")"
        fi
    done
}
