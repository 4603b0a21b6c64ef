# Writes the Debian changelog given as the RPM's %changelog: for each entry a line
# "* Wed Dec 16 2026 NAME <EMAIL> - VERSION-RELEASE" and its items as "- " lines.
# Usage: awk -v release=N -f changelog.awk packaging/debian/changelog
/^[^ ]/ {
	version = $2
	gsub(/[()]/, "", version)
	n = 0
	next
}
/^  \* / { items[++n] = "- " substr($0, 5); next }
/^    / { items[n] = items[n] "\n  " substr($0, 5); next }
/^ -- / {
	# " -- NAME <EMAIL>  Wed, 16 Dec 2026 02:30:00 +0000"
	split($0, parts, ">  ")
	who = substr(parts[1], 5) ">"
	split(parts[2], date, /[ ,]+/)
	if (printed++) print ""
	printf "* %s %s %s %s %s - %s-%s\n", date[1], date[3], date[2], date[4], who, version, release
	for (i = 1; i <= n; ++i) print items[i]
}
