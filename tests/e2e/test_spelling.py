"""Spell checking as the user types, in the language of the user's locale (English where the
locale names none): a misspelled word gets the engine's red underline, correct words none."""

from harness import MovraTestCase, reporting_page
from common import wait_for

EDITOR = reporting_page("""
const box = document.querySelector("textarea");
box.focus();
box.addEventListener("input", () => report({page: "typed", value: box.value}));
report({page: "editor"});
""", head="""<style>
  body { margin: 0; background: #fff; }
  textarea { font: 32px sans-serif; width: 900px; height: 300px; margin: 40px;
             border: none; outline: none; color: #000; background: #fff; }
</style><textarea spellcheck="true"></textarea>""")


def red_pixels(image):
    count = 0
    for y in range(image.height):
        for x in range(image.width):
            r, g, b = image.pixel(x, y)
            if r > 170 and g < 100 and b < 100:
                count += 1
    return count


class SpellingTest(MovraTestCase):
    def typed(self, wid, text):
        self.display.xdotool("windowfocus", "--sync", wid)
        self.display.xdotool("type", "--delay", 30, text)
        self.server.wait_for_report(lambda r: r.get("page") == "typed" and
                                    r["value"].endswith(text))

    def test_misspelled_words_are_marked(self):
        for locale in ("en_US.UTF-8", "C"):
            with self.subTest(locale=locale):
                self.server.reset()
                self.server.set_page("/chat.html", EDITOR)
                app = self.launch(env={"LANG": locale, "LC_ALL": locale, "LANGUAGE": ""})
                wid = app.window()
                self.server.wait_for_report({"page": "editor"})
                x, y, _, _ = self.display.geometry(wid)
                # The text area, as the page places it: the first line of text, and below it an
                # empty line and the third.
                first_line = (x + 40, y + 40, 900, 60)
                below = (x + 40, y + 100, 900, 240)

                # Correct words on the first line, misspelled ones on the third. The checker
                # takes words in the order they are finished: once the misspelled ones are
                # marked, the correct ones have been checked too.
                self.typed(wid, "Hello world, the message is here.")
                self.display.xdotool("key", "Return", "Return")
                self.typed(wid, "Thsi mesage is mispeled. ")
                def marked():
                    shot = self.screenshot("typed " + locale)
                    return shot if red_pixels(shot.crop(*below)) > 20 else None
                shot = wait_for(marked, interval=0.5, what="misspelled words marked in red")
                self.assertEqual(red_pixels(shot.crop(*first_line)), 0,
                                 "no mark under correct words")
                app.close()
