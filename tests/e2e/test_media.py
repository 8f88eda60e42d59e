"""Audio and video messages play in the chat page: the formats phones and chat services send
report that they can play, and a one-second clip of each plays to its end (tests/fixtures/media,
made by make-clips.sh there)."""

import json
import os

from harness import MovraTestCase, reporting_page

MEDIA = os.path.join(os.path.dirname(__file__), "..", "fixtures", "media")

# clip file, element, MIME type with codecs as a page asks canPlayType
CLIPS = [
    ("opus.ogg", "audio", 'audio/ogg; codecs="opus"'),
    ("opus.webm", "audio", 'audio/webm; codecs="opus"'),
    ("aac.m4a", "audio", 'audio/mp4; codecs="mp4a.40.2"'),
    ("mp3.mp3", "audio", "audio/mpeg"),
    ("h264.mp4", "video", 'video/mp4; codecs="avc1.42E01E, mp4a.40.2"'),
    ("vp8.webm", "video", 'video/webm; codecs="vp8"'),
]

PLAYER = reporting_page("""
const clips = %s;
async function play([file, kind, type]) {
  const element = document.createElement(kind);
  const verdict = element.canPlayType(type);
  element.muted = true;
  document.body.append(element);
  const outcome = await new Promise(resolve => {
    const timer = setTimeout(() => resolve("timed out at " + element.currentTime), 15000);
    element.onended = () => { clearTimeout(timer); resolve("ended"); };
    element.onerror = () => {
      clearTimeout(timer);
      resolve("error " + (element.error && element.error.code) + " " +
              (element.error && element.error.message));
    };
    element.src = "/media/" + file;
    element.play().catch(e => { clearTimeout(timer); resolve("play() " + e.name); });
  });
  element.remove();
  return {file, verdict, outcome, duration: element.duration};
}
(async () => {
  const results = [];
  for (const clip of clips) results.push(await play(clip));
  report({page: "media", results});
})();
""" % json.dumps(CLIPS))


class MediaTest(MovraTestCase):
    def test_each_format_reports_playable_and_plays_to_its_end(self):
        for name, _, _ in CLIPS:
            with open(os.path.join(MEDIA, name), "rb") as f:
                body = f.read()
            content_type = {"ogg": "audio/ogg", "webm": "video/webm", "m4a": "audio/mp4",
                            "mp3": "audio/mpeg", "mp4": "video/mp4"}[name.rsplit(".", 1)[1]]
            self.server.route("/media/" + name,
                              lambda request, b=body, t=content_type: (
                                  200, {"Content-Type": t}, b))
        self.server.set_page("/chat.html", PLAYER)
        self.launch()
        report = self.server.wait_for_report({"page": "media"}, timeout=120)
        by_file = {r["file"]: r for r in report["results"]}
        for name, _, type_ in CLIPS:
            with self.subTest(clip=name):
                r = by_file[name]
                self.assertIn(r["verdict"], ("probably", "maybe"), type_)
                self.assertEqual(r["outcome"], "ended", r)
                self.assertAlmostEqual(r["duration"], 1.0, delta=0.2)
