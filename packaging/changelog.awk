# Writes the history of CHANGELOG.md as the Debian package's changelog (format=debian) or the
# RPM's %changelog (format=rpm), newest first, each release with its "On upgrade" and "Changes"
# items, rewrapped for a terminal. A build between releases (a version other than the release)
# gets an entry of its own on top, at `time`, with the items of the open "(unreleased)" entry.
# Fails, naming the line, on a CHANGELOG.md that is not laid out as CONTRIBUTING.md says
# ("Releases"), and when the build is a release that its first entry does not date.
# Usage: awk -v format=debian|rpm -v version=ET_VERSION -v release=X.Y.Z -v time=UNIX_SECONDS
#            -v maintainer='NAME <EMAIL>' [-v rpm_release=N] -f changelog.awk CHANGELOG.md

function fail(text) {
	printf "%s:%d: %s\n", FILENAME, FNR, text > "/dev/stderr"
	failed = 1
	exit 1
}

# Days since 1970-01-01 of a civil date, and back (into cy, cm, cd).
function days_from_civil(y, m, d,   era, yoe, doy) {
	y -= (m <= 2)
	era = int((y >= 0 ? y : y - 399) / 400)
	yoe = y - era * 400
	doy = int((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5) + d - 1
	return era * 146097 + yoe * 365 + int(yoe / 4) - int(yoe / 100) + doy - 719468
}
function civil_from_days(z,   era, doe, yoe, doy, mp) {
	z += 719468
	era = int((z >= 0 ? z : z - 146096) / 146097)
	doe = z - era * 146097
	yoe = int((doe - int(doe / 1460) + int(doe / 36524) - int(doe / 146096)) / 365)
	doy = doe - (365 * yoe + int(yoe / 4) - int(yoe / 100))
	mp = int((5 * doy + 2) / 153)
	cd = doy - int((153 * mp + 2) / 5) + 1
	cm = mp + (mp < 10 ? 3 : -9)
	cy = yoe + era * 400 + (cm <= 2)
}

# The date and time of Unix seconds `t` as each format writes it.
function stamp(t,   days, secs) {
	days = int(t / 86400)
	secs = t - days * 86400
	civil_from_days(days)
	if (format == "rpm")
		return sprintf("%s %s %02d %d", weekday[(days + 4) % 7], month[cm], cd, cy)
	return sprintf("%s, %02d %s %d %02d:%02d:%02d +0000", weekday[(days + 4) % 7], cd, month[cm],
	               cy, int(secs / 3600), int(secs % 3600 / 60), secs % 60)
}

# Appends `text` to out, wrapped at `width` columns, its first line after `first` and the others
# after `rest`.
function put(text, first, rest,   words, n, i, line) {
	gsub(/`/, "", text)
	n = split(text, words, " ")
	line = first
	for (i = 1; i <= n; ++i) {
		if (line != first && line != rest && length(line) + 1 + length(words[i]) > width) {
			out = out line "\n"
			line = rest
		}
		line = line (line == first || line == rest ? "" : " ") words[i]
	}
	out = out line "\n"
}

# The items of entry e: one group per section, in the order On upgrade, Changes.
function items(e,   s, k) {
	for (s = 1; s <= 2; ++s) {
		if (!count[e, s]) continue
		put(heading[s] ":", bullet, bullet_rest)
		for (k = 1; k <= count[e, s]; ++k) put(item[e, s, k], sub_bullet, sub_rest)
	}
}

function entry(v, dist, t) {
	if (format == "rpm") {
		if (printed++) out = out "\n"
		sub(/\+/, "^", v)
		out = out sprintf("* %s %s - %s-%s\n", stamp(t), maintainer, v, rpm_release)
	} else {
		out = out sprintf("event-triggerer (%s) %s; urgency=medium\n\n", v, dist)
	}
}
function end_entry(t) {
	if (format == "debian") out = out sprintf("\n -- %s  %s\n\n", maintainer, stamp(t))
}

# -1, 0 or 1 as X.Y.Z a orders before, with or after b.
function compare(a, b,   x, y, i) {
	split(a, x, ".")
	split(b, y, ".")
	for (i = 1; i <= 3; ++i)
		if (x[i] + 0 != y[i] + 0) return x[i] + 0 < y[i] + 0 ? -1 : 1
	return 0
}

BEGIN {
	split("Sun Mon Tue Wed Thu Fri Sat", names, " ")
	for (i = 0; i < 7; ++i) weekday[i] = names[i + 1]
	split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", month, " ")
	heading[1] = "On upgrade"
	heading[2] = "Changes"
	if (format == "rpm") {
		bullet = "- "; bullet_rest = "  "; sub_bullet = "  - "; sub_rest = "    "
		if (rpm_release == "") rpm_release = 1
	} else if (format == "debian") {
		bullet = "  * "; bullet_rest = "    "; sub_bullet = "    - "; sub_rest = "      "
	} else {
		print "changelog.awk: format must be debian or rpm" > "/dev/stderr"
		failed = 1
		exit 1
	}
	width = 79
	entries = 0
}

# The title and the introduction.
entries == 0 && !/^## / { next }

/^## / {
	if ($0 !~ /^## [0-9]+\.[0-9]+\.[0-9]+ \(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]|unreleased)\)$/)
		fail("a heading is \"## X.Y.Z (YYYY-MM-DD)\", or \"## X.Y.Z (unreleased)\" for the first")
	++entries
	ver[entries] = $2
	when = substr($3, 2, length($3) - 2)
	if (when == "unreleased") {
		if (entries > 1) fail("only the first entry may be unreleased")
		day[entries] = ""
	} else {
		split(when, ymd, "-")
		day[entries] = days_from_civil(ymd[1] + 0, ymd[2] + 0, ymd[3] + 0)
		civil_from_days(day[entries])
		if (cy != ymd[1] + 0 || cm != ymd[2] + 0 || cd != ymd[3] + 0) fail("no such date: " when)
		if (entries > 1 && day[entries - 1] != "" && day[entries] > day[entries - 1])
			fail("the entries are not newest first")
	}
	if (entries > 1 && compare(ver[entries], ver[entries - 1]) >= 0)
		fail("version " ver[entries] " is not older than the entry above")
	section = 0
	open = 0
	next
}
/^### On upgrade$/ { section = 1; open = 0; next }
/^### Changes$/ { section = 2; open = 0; next }
/^### / { fail("a section is \"### On upgrade\" or \"### Changes\"") }
/^- / {
	if (!section) fail("an item stands under \"### On upgrade\" or \"### Changes\"")
	k = ++count[entries, section]
	item[entries, section, k] = substr($0, 3)
	open = 1
	next
}
/^  +[^ ]/ {
	if (!open) fail("a continued line follows no item")
	line = $0
	sub(/^ +/, "", line)
	k = count[entries, section]
	item[entries, section, k] = item[entries, section, k] " " line
	next
}
/^$/ { open = 0; next }
{ fail("neither a heading, an item nor its continuation") }

END {
	if (failed) exit 1
	if (!entries) {
		print FILENAME ": no entry" > "/dev/stderr"
		exit 1
	}
	first = day[1] == "" ? 2 : 1
	if (version == release) {
		if (first != 1 || ver[1] != release) {
			printf "%s: this build is release %s, but the first entry is %s (%s)\n", FILENAME,
			       release, ver[1], day[1] == "" ? "unreleased" : "dated" > "/dev/stderr"
			exit 1
		}
	} else {
		if (first > entries || ver[first] != release) {
			printf "%s: the newest dated entry is not release %s, which this build follows\n",
			       FILENAME, release > "/dev/stderr"
			exit 1
		}
		if (first == 2 && compare(ver[1], release) <= 0) {
			printf "%s: the unreleased entry %s is not newer than release %s\n", FILENAME, ver[1],
			       release > "/dev/stderr"
			exit 1
		}
		entry(version, "UNRELEASED", time)
		build = "A development build"
		if (first == 2) build = build " of " ver[1]
		build = build " after " release
		if (match(version, /\.g[0-9a-f]+$/)) build = build ", from commit " substr(version, RSTART + 2)
		put(build ".", bullet, bullet_rest)
		if (first == 2) items(1)
		end_entry(time)
	}
	for (e = first; e <= entries; ++e) {
		entry(ver[e], "unstable", day[e] * 86400)
		items(e)
		end_entry(day[e] * 86400)
	}
	if (format == "debian") sub(/\n$/, "", out)
	printf "%s", out
}
