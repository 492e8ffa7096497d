#!/usr/bin/env python3
"""Writes the starting inputs of every fuzz target into <out>/<target>/.

Audio files are made here with Debian's encoders (sox, lame, id3v2, flac, oggenc, ffmpeg): short,
quiet, small files with tags in several versions and encodings and with pictures, so that the
fuzzers start from files that real encoders write. The XML, preference, config and reply seeds are
small hand-written documents of each kind. Usage: make-seeds.py <out> <schema folder>
"""

import base64
import os
import shutil
import struct
import subprocess
import sys
import tempfile

TITLE = "Édith — タイトル 🎵"


def run(*command, stdin=None):
    subprocess.run(command, check=True, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def encoder(name):
    """Whether a tool is there; a missing one costs its seeds, not the run."""
    if shutil.which(name) is None:
        print(f"make-seeds: {name} is missing, its seeds are left out", file=sys.stderr)
        return False
    return True


class Seeds:
    def __init__(self, out, work):
        self.out = out
        self.work = work

    def path(self, name):
        return os.path.join(self.work, name)

    def put(self, target, name, data):
        folder = os.path.join(self.out, target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))

    def put_file(self, target, name, source):
        with open(source, "rb") as f:
            self.put(target, name, f.read())


def read(path):
    with open(path, "rb") as f:
        return f.read()


# ---------------------------------------------------------------------------------------------
# Audio
# ---------------------------------------------------------------------------------------------

def make_sources(s):
    """A half-second tone (8 kHz mono), a stereo one at 44.1 kHz, and two small pictures."""
    run("sox", "-n", "-r", "8000", "-c", "1", "-b", "16", s.path("tone.wav"), "synth", "0.5", "sine", "440", "vol", "0.3")
    run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", s.path("stereo.wav"), "synth", "0.3", "sine", "660",
        "vol", "0.3")
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=16x16", "-frames:v", "1", s.path("cover.png"))
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=24x16", "-frames:v", "1", s.path("cover.jpg"))


def mp3_seeds(s):
    tone = s.path("tone.wav")
    tags = ["--tt", TITLE, "--ta", "Artist Ü", "--tl", "Album", "--ty", "2020", "--tn", "3/12", "--tg", "Jazz",
            "--tc", "a comment"]
    variants = {
        "both-tags.mp3": ["-b", "32", "--cbr"] + tags,
        "v2-only-picture.mp3": ["-b", "32", "--id3v2-only", "--ti", s.path("cover.png")] + tags,
        "v1-only.mp3": ["-b", "32", "--id3v1-only", "--tt", "Plain", "--ta", "Artist"],
        "vbr-xing.mp3": ["-V", "6", "--id3v2-only", "--tt", "vbr"],
        "untagged.mp3": ["-b", "24", "-t"],
    }
    for name, options in variants.items():
        out = s.path(name)
        run("lame", "--quiet", *options, tone, out)
        s.put_file("mp3", name, out)
    if encoder("id3v2"):
        out = s.path("id3v2-tool.mp3")
        shutil.copy(s.path("untagged.mp3"), out)
        run("id3v2", "--id3v2-only", "-t", "Title", "-a", "Artist", "-A", "Album", "-T", "2/9", "-g", "Rock",
            "--TPE2", "Album Artist", "--TCOM", "Composer", "--COMM", "c:note:eng", out)
        s.put_file("mp3", "id3v2-tool.mp3", out)
    if encoder("ffmpeg"):
        out = s.path("v24.mp3")
        run("ffmpeg", "-v", "error", "-y", "-i", tone, "-c:a", "libmp3lame", "-b:a", "32k", "-id3v2_version", "4",
            "-metadata", f"title={TITLE}", "-metadata", "album_artist=AA", "-metadata", "disc=1/2", out)
        s.put_file("mp3", "v24.mp3", out)
        out = s.path("v23-picture.mp3")
        run("ffmpeg", "-v", "error", "-y", "-i", tone, "-i", s.path("cover.jpg"), "-map", "0", "-map", "1",
            "-c:a", "libmp3lame", "-b:a", "32k", "-c:v", "copy", "-id3v2_version", "3", "-metadata", "title=Pic",
            "-metadata:s:v", "comment=Cover (front)", out)
        s.put_file("mp3", "v23-picture.mp3", out)


def m4a_seeds(s):
    tone = s.path("tone.wav")
    meta = ["-metadata", f"title={TITLE}", "-metadata", "artist=Artist", "-metadata", "album=Album",
            "-metadata", "track=4/10", "-metadata", "disc=1/1", "-metadata", "genre=Pop", "-metadata", "date=2019"]
    out = s.path("aac.m4a")
    run("ffmpeg", "-v", "error", "-y", "-i", tone, "-c:a", "aac", "-b:a", "16k", *meta, out)
    s.put_file("m4a", "aac.m4a", out)
    out = s.path("aac-cover.m4a")
    run("ffmpeg", "-v", "error", "-y", "-i", tone, "-i", s.path("cover.png"), "-map", "0", "-map", "1",
        "-c:a", "aac", "-b:a", "16k", "-c:v", "copy", "-disposition:v", "attached_pic", *meta, out)
    s.put_file("m4a", "aac-cover.m4a", out)
    out = s.path("alac.m4a")
    run("ffmpeg", "-v", "error", "-y", "-t", "0.2", "-i", tone, "-c:a", "alac", "-metadata", "title=Lossless", out)
    s.put_file("m4a", "alac.m4a", out)
    out = s.path("faststart.m4a")
    run("ffmpeg", "-v", "error", "-y", "-i", tone, "-c:a", "aac", "-b:a", "16k", "-movflags", "+faststart",
        "-metadata", "title=Front", out)
    s.put_file("m4a", "faststart.m4a", out)


def wma_seeds(s):
    tone = s.path("tone.wav")
    meta = ["-metadata", f"title={TITLE}", "-metadata", "artist=Artist", "-metadata", "album=Album",
            "-metadata", "track=2", "-metadata", "genre=Blues", "-metadata", "album_artist=AA"]
    out = s.path("plain.wma")
    run("ffmpeg", "-v", "error", "-y", "-i", tone, "-c:a", "wmav2", "-b:a", "24k", *meta, out)
    s.put_file("wma", "plain.wma", out)
    out = s.path("v1.wma")
    run("ffmpeg", "-v", "error", "-y", "-t", "0.2", "-i", tone, "-c:a", "wmav1", "-b:a", "24k",
        "-metadata", "title=v1", out)
    s.put_file("wma", "v1.wma", out)
    out = s.path("cover.wma")
    try:
        run("ffmpeg", "-v", "error", "-y", "-i", tone, "-i", s.path("cover.jpg"), "-map", "0", "-map", "1",
            "-c:a", "wmav2", "-b:a", "24k", "-c:v", "copy", "-disposition:v", "attached_pic", *meta, out)
        s.put_file("wma", "cover.wma", out)
    except subprocess.CalledProcessError:
        pass  # an ffmpeg without pictures in ASF: the other seeds serve


def flac_seeds(s):
    tone = s.path("tone.wav")
    tags = ["-T", f"TITLE={TITLE}", "-T", "ARTIST=Artist", "-T", "ALBUM=Album", "-T", "TRACKNUMBER=5",
            "-T", "GENRE=Folk", "-T", "DATE=2021", "-T", "ALBUMARTIST=AA"]
    out = s.path("tags.flac")
    run("flac", "--silent", "-f", "-5", *tags, "-o", out, tone)
    s.put_file("flac", "tags.flac", out)
    out = s.path("picture.flac")
    run("flac", "--silent", "-f", "-5", "-T", "TITLE=pic", f"--picture=3||front|16x16x24|{s.path('cover.png')}",
        "-o", out, tone)
    s.put_file("flac", "picture.flac", out)
    out = s.path("stereo.flac")
    run("flac", "--silent", "-f", "--no-md5-sum", "-0", "-o", out, s.path("stereo.wav"))
    s.put_file("flac", "stereo.flac", out)
    if encoder("ffmpeg"):
        out = s.path("ffmpeg.flac")
        run("ffmpeg", "-v", "error", "-y", "-i", tone, "-c:a", "flac", "-metadata", "title=ff", out)
        s.put_file("flac", "ffmpeg.flac", out)


def flac_picture_block(picture, mime):
    """The FLAC PICTURE block body that METADATA_BLOCK_PICTURE carries in base64."""
    description = b"front"
    return (struct.pack(">II", 3, len(mime)) + mime + struct.pack(">I", len(description)) + description +
            struct.pack(">IIIII", 16, 16, 24, 0, len(picture)) + picture)


def ogg_seeds(s):
    tone = s.path("tone.wav")
    out = s.path("tags.ogg")
    run("oggenc", "--quiet", "-q", "0", "-t", TITLE, "-a", "Artist", "-l", "Album", "-N", "7", "-G", "Ambient",
        "-d", "2018", "-c", "ALBUMARTIST=AA", "-o", out, tone)
    s.put_file("ogg", "tags.ogg", out)
    block = base64.b64encode(flac_picture_block(read(s.path("cover.png")), b"image/png")).decode()
    out = s.path("picture.ogg")
    run("oggenc", "--quiet", "-q", "0", "-t", "pic", "-c", f"METADATA_BLOCK_PICTURE={block}", "-o", out, tone)
    s.put_file("ogg", "picture.ogg", out)
    out = s.path("coverart.ogg")
    run("oggenc", "--quiet", "-q", "0", "-c", "COVERART=" + base64.b64encode(read(s.path("cover.jpg"))).decode(),
        "-o", out, s.path("stereo.wav"))
    s.put_file("ogg", "coverart.ogg", out)


def album_art_seeds(s):
    """Files that carry a picture in each of the five formats, and the two pictures themselves."""
    for target, name in [("mp3", "v2-only-picture.mp3"), ("mp3", "v23-picture.mp3"), ("m4a", "aac-cover.m4a"),
                         ("wma", "cover.wma"), ("flac", "picture.flac"), ("ogg", "picture.ogg"),
                         ("ogg", "coverart.ogg")]:
        source = os.path.join(s.out, target, name)
        if os.path.exists(source):
            s.put_file("albumart", name, source)
    s.put_file("albumart", "cover.png", s.path("cover.png"))
    s.put_file("albumart", "cover.jpg", s.path("cover.jpg"))


# ---------------------------------------------------------------------------------------------
# Player libraries, config.xml, preferences
# ---------------------------------------------------------------------------------------------

PLIST_HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n'
              '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
              '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n<plist version="1.0">\n')


def apple_library_seeds(s):
    def track(number, location, extra=""):
        return (f"\t\t<key>{number}</key>\n\t\t<dict>\n\t\t\t<key>Track ID</key><integer>{number}</integer>\n"
                f"\t\t\t<key>Persistent ID</key><string>P{number:015X}</string>\n"
                f"\t\t\t<key>Name</key><string>Song {number} &amp; more</string>\n"
                f"\t\t\t<key>Album</key><string>Album</string>\n\t\t\t<key>Genre</key><string>Jazz</string>\n"
                f"\t\t\t<key>Play Count</key><integer>{number * 3}</integer>\n"
                f"\t\t\t<key>Rating</key><integer>80</integer>\n"
                f"\t\t\t<key>Date Added</key><date>2011-01-02T03:04:05Z</date>\n"
                f"\t\t\t<key>Play Date UTC</key><date>2012-03-04T05:06:07Z</date>\n{extra}"
                f"\t\t\t<key>Location</key><string>{location}</string>\n\t\t</dict>\n")

    def playlist(name, pid, items, extra=""):
        entries = "".join(f"\t\t\t\t<dict><key>Track ID</key><integer>{i}</integer></dict>\n" for i in items)
        return (f"\t\t<dict>\n\t\t\t<key>Name</key><string>{name}</string>\n"
                f"\t\t\t<key>Playlist ID</key><integer>99</integer>\n"
                f"\t\t\t<key>Playlist Persistent ID</key><string>{pid}</string>\n{extra}"
                f"\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n{entries}\t\t\t</array>\n\t\t</dict>\n")

    tracks = (track(101, "file://localhost/home/u/Music/a%20b.mp3") +
              track(102, "file://localhost/C:/Music/x.m4a") +
              track(103, "file://localhost/home/u/M%C3%BCsic/c.flac",
                    "\t\t\t<key>Podcast</key><true/>\n") +
              track(104, "http://example.com/stream.mp3"))
    playlists = (playlist("Library", "L0", [101, 102], "\t\t\t<key>Master</key><true/>\n"
                          "\t\t\t<key>Visible</key><false/>\n") +
                 playlist("Music", "M0", [101, 102, 103], "\t\t\t<key>Music</key><true/>\n"
                          "\t\t\t<key>Distinguished Kind</key><integer>4</integer>\n") +
                 playlist("Mine ♫", "AB12", [103, 101, 999]) +
                 playlist("Smart", "SM1", [102], "\t\t\t<key>Smart Info</key><data>AQEAAwAAAAIAAAAZ</data>\n"
                          "\t\t\t<key>Smart Criteria</key><data>U0xzdAABAAE=</data>\n") +
                 playlist("Folder", "FD1", [], "\t\t\t<key>Folder</key><true/>\n"))
    library = (PLIST_HEAD + "<dict>\n\t<key>Major Version</key><integer>1</integer>\n"
               "\t<key>Music Folder</key><string>file://localhost/home/u/Music/</string>\n"
               "\t<key>Library Persistent ID</key><string>LIB1</string>\n"
               f"\t<key>Tracks</key>\n\t<dict>\n{tracks}\t</dict>\n"
               f"\t<key>Playlists</key>\n\t<array>\n{playlists}\t</array>\n</dict>\n</plist>\n")
    s.put("apple_xml", "library.xml", library)
    # Characters that XML forbids but the player writes, cut across the reader's 8192-byte blocks.
    filler = "\t<key>Filler</key><string>" + "x" * 8150 + "</string>\n"
    odd = library.replace("<dict>\n\t<key>Major", "<dict>\n" + filler + "\t<key>Major", 1)
    odd = odd.replace("Song 101", "Song \uffff\ufffe 101").replace("Album</string>", "Al\ufeffbum</string>", 1)
    s.put("apple_xml", "forbidden-characters.xml", "\ufeff" + odd)


def preference_plist_seeds(s):
    location = base64.b64encode("/home/u/Music/iTunes/iTunes Music Library.xml".encode("utf-16-le")).decode()
    prefs = (PLIST_HEAD + "<dict>\n\t<key>User Preferences</key>\n\t<dict>\n"
             "\t\t<key>iTunes Library XML Location:1</key>\n"
             f"\t\t<data>\n\t\t{location}\n\t\t</data>\n"
             "\t\t<key>Other</key><string>x</string>\n\t</dict>\n</dict>\n</plist>\n")
    s.put("plist", "preferences.plist", prefs)
    odd = base64.b64encode("C:\\Müsic\\\u00e9\U0001F3B5.xml".encode("utf-16-le") + b"\x00").decode()
    s.put("plist", "odd-path.plist", prefs.replace(location, odd))


def rhythmbox_seeds(s):
    def song(location, extra=""):
        return (f'  <entry type="song">\n    <title>T &amp; U</title>\n    <genre>Rock</genre>\n'
                f'    <artist>Artist</artist>\n    <album>Album Ü</album>\n    <location>{location}</location>\n'
                f'    <first-seen>1300000000</first-seen>\n    <last-played>1400000000</last-played>\n'
                f'    <play-count>4</play-count>\n    <rating>3.5</rating>\n{extra}  </entry>\n')

    database = ('<?xml version="1.0" standalone="yes"?>\n<rhythmdb version="2.0">\n' +
                song("file:///home/u/Music/a%20b.mp3") + song("file://localhost/home/u/Music/c.ogg") +
                song("file:///home/u/Music/hidden.flac", "    <hidden>1</hidden>\n") +
                song("http://example.com/x.mp3") +
                '  <entry type="iradio">\n    <title>Radio</title>\n    <location>http://r.example/</location>\n'
                '  </entry>\n</rhythmdb>\n')
    playlists = ('<?xml version="1.0"?>\n<rhythmdb-playlists>\n'
                 '  <playlist name="Mine" show-browser="false" browser-position="180" search-type="search-match" '
                 'type="static">\n    <location>file:///home/u/Music/a%20b.mp3</location>\n'
                 '    <location>file://localhost/home/u/Music/c.ogg</location>\n  </playlist>\n'
                 '  <playlist name="Recent" type="automatic" sort-key="Title" limit-count="10">\n'
                 '    <conjunction>\n      <equals prop="type">song</equals>\n    </conjunction>\n  </playlist>\n'
                 '  <playlist name="Play Queue" type="queue">\n'
                 '    <location>file:///home/u/Music/a%20b.mp3</location>\n  </playlist>\n</rhythmdb-playlists>\n')
    s.put("rhythmbox", "both-files", database.encode() + b"\x00" + playlists.encode())
    s.put("rhythmbox", "database-only", database)


def config_seeds(s):
    numbers = {"MaxScanDelta": 2000, "MaxTestClients": 10, "DatabaseResetIntervalInDays": 30,
               "SampleUploadBatchSize": 10, "ExponentialRetryStartSeconds": 5, "MusicUploadThreads": 2,
               "MaxUploadBandwidthKbps": 0, "TickleIncrement": 60}
    texts = {"MusicUploadUrl": "https://upload.example/uploadqv/pelta", "MetadataUploadUrl": "https://up.example/metadata",
             "ClientLoginService": "qv", "ClientLoginUrl": "https://accounts.example/ClientLogin",
             "TrustedCaFile": "/etc/ssl/a&amp;b.pem"}
    server = "".join(f"<{k}>{v}</{k}>" for k, v in numbers.items())
    server += "".join(f"<{k}>{v}</{k}>" for k, v in texts.items())
    server += "<Key>fuzz-override-key</Key><DebugCurl>true</DebugCurl>"
    language = ("<Language><IsoCode>de</IsoCode><FileSuffix>de</FileSuffix><WendlowQueryCode>de</WendlowQueryCode>"
                "<VantorPageCode>de</VantorPageCode><EnglishName>German</EnglishName>"
                "<LocalizedName>Deutsch</LocalizedName></Language>")
    document = ('<?xml version="1.0" encoding="UTF-8"?>\r\n<ConfigXml xmlns:ns="urn:zyn_soap_xml">'
                f"<UiConfig>{language}</UiConfig><ServerConfig>{server}</ServerConfig></ConfigXml>\r\n")
    s.put("configxml", "config.xml", document)
    s.put("configxml", "namespaced.xml",
          '<ns:ConfigXml xmlns:ns="urn:zyn_soap_xml" xmlns:o="urn:other"><o:UiConfig><ns:Language>'
          "<o:IsoCode>ja</o:IsoCode><ns:LocalizedName>日本語&#xD;&#10;</ns:LocalizedName></ns:Language></o:UiConfig>"
          "<ns:ServerConfig><o:MaxScanDelta> 7 </o:MaxScanDelta><Key>fuzz-override-key</Key>"
          "<![CDATA[text]]><!-- note --></ns:ServerConfig></ns:ConfigXml>")


def preference_seeds(s):
    def document(values):
        import json
        return json.dumps({"SOFTWARE\\Vantor\\Tunepost": values, "SOFTWARE\\Other": {"Int": "1"}},
                          ensure_ascii=False, indent=1)

    s.put("prefs", "typed.json", document({
        "Int": "42", "Int64": "-9000000000", "Bool": "1", "Text": "Grüße", "List": ["/a", "/b/ü"],
        "Secret": base64.b64encode(b"\x01" * 48).decode(), "Missing": ["x"]}))
    s.put("prefs", "odd-shapes.json", document({
        "Int": "2147483648", "Int64": "99999999999999999999", "Bool": "yes", "Text": ["list"], "List": "text",
        "Secret": "not base64!", "Missing": None}))


# ---------------------------------------------------------------------------------------------
# Service replies
# ---------------------------------------------------------------------------------------------

def protobuf(schema, message, text):
    """The binary form of a message written in protobuf's text format."""
    proto_file = "download.proto" if message.endswith("ExportResponse") or "Export" in message else "upload.proto"
    result = subprocess.run(["protoc", f"--encode=wireless_mobiro_brisko.{message}", f"--proto_path={schema}",
                             proto_file], input=text.encode(), check=True, capture_output=True)
    return result.stdout


def reply_seeds(s, schema):
    if encoder("protoc"):
        s.put("replies", "metadata.pb", protobuf(schema, "UploadResponse", """
            response_type: METADATA_RESPONSE
            metadata_response {
              track_sample_response { client_track_id: "a1" response_code: UPLOAD_REQUESTED server_track_id: "s1" }
              track_sample_response { client_track_id: "a2" response_code: MATCHED }
              upload_id: "u1"
            }
            policy { pause_uploads: true retry_in_minutes: 30 bandwidth_cap_kbps: 200 download_bandwidth_cap_kbps: 300 }
            """))
        s.put("replies", "client-state.pb", protobuf(schema, "UploadResponse", """
            clientstate_response { locker_track_limit: 20000 user_songs_in_locker: 12 track_size_limit_in_mb: 300
                                   user_purchased_tracks_since: 3 total_track_count: 15 }
            policy { abort: false pause_downloads: true retry_in_minutes: 2147483647 }
            auth_status: OK auth_error: false
            """))
        s.put("replies", "jobs.pb", protobuf(schema, "UploadResponse", """
            response_type: GETJOBS_RESPONSE
            getjobs_response { get_tracks_success: true
                               tracks_to_upload { client_id: "c" server_id: "s" status: FORCE_REUPLOAD } }
            playlist_response { playlist_response { response_status { response_code: OK } client_id: "p" server_id: "q" } }
            """))
        s.put("replies", "export.pb", protobuf(schema, "GetTracksToExportResponse", """
            status: OK continuation_token: "next" updated_min: 1234567
            download_track_info { id: "x1" title: "T" album: "A" album_artist: "AA" artist: "R"
                                  track_number: 3 track_size: 4000000 }
            """))
    s.put("replies", "signin-ok.txt", "SID=sid-token\nLSID=lsid-token\nAuth=auth-token\n")
    s.put("replies", "signin-refused.txt", "Error=BadAuthentication\r\nInfo=InvalidSecondFactor\r\nUrl=https://x/\r\n")
    info = "uploader_service.VantorPeltaAdditionalInfo"
    s.put("replies", "session-open.txt",
          "Location: https://upload.example/session/1\r\nContent-Type: application/json\r\n\r\n"
          '{"sessionStatus":{"state":"OPEN","externalFieldTransfers":[{"name":"file","status":"IN_PROGRESS",'
          '"bytesTransferred":0,"bytesTotal":4096,"putInfo":{"url":"https://upload.example/put/1"}}]}}')
    s.put("replies", "session-final.json",
          '{"sessionStatus":{"state":"FINALIZED","externalFieldTransfers":[{"status":"COMPLETED",'
          '"bytesTransferred":4096,"bytesTotal":4096}],"additionalInfo":{"' + info + '":{"completionInfo":'
          '{"customerSpecificInfo":{"AlbumArtUrl":"https://art/","ServerFileReference":"ref"}}}}}}')
    s.put("replies", "session-rejected.json",
          '{"errorMessage":{"reason":"REQUEST_REJECTED","upload_id":"u","additionalInfo":{"' + info + '":'
          '{"completionInfo":{"customerSpecificInfo":{"ResponseCode":503}},'
          '"requestRejectedInfo":{"reasonDescription":"upload_too_large"}}}}}')
    s.put("replies", "download-url.json", '{"url":"https://download.example/x?a=1&b=%20"}')


def main():
    out, schema = sys.argv[1], sys.argv[2]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    with tempfile.TemporaryDirectory() as work:
        s = Seeds(out, work)
        if all(encoder(tool) for tool in ("sox", "lame", "flac", "oggenc", "ffmpeg")):
            make_sources(s)
            mp3_seeds(s)
            m4a_seeds(s)
            wma_seeds(s)
            flac_seeds(s)
            ogg_seeds(s)
            album_art_seeds(s)
        apple_library_seeds(s)
        preference_plist_seeds(s)
        rhythmbox_seeds(s)
        config_seeds(s)
        preference_seeds(s)
        reply_seeds(s, schema)
    for target in sorted(os.listdir(out)):
        files = os.listdir(os.path.join(out, target))
        size = sum(os.path.getsize(os.path.join(out, target, f)) for f in files)
        print(f"make-seeds: {target}: {len(files)} seeds, {size} bytes")


if __name__ == "__main__":
    main()
