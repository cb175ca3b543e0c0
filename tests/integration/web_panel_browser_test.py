#!/usr/bin/python3
"""The browser panel in a real browser: headless Chromium, driven by Selenium,
against varno-sim. Logs in (a wrong pass word first), sees the screen image
arrive and change, and operates the station with the page's buttons and
keyboard shortcuts: the station's own screen (snapshots through the simulated
panel's FIFO) and its key dispatch (the push-button worker's trace) show the
presses.

usage: web_panel_browser_test.py VARNO_SIM VARNO_WEBPASS
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

from PIL import Image, ImageChops
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException

PASSWORD = "sesame-42"


def wait_for(what, check, seconds=30.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            value = check()
        except (NoSuchElementException, StaleElementReferenceException):
            value = None  # the browser is between two pages (the login's answer is on its way)
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Station:
    """varno-sim in a temporary root, its browser panel on a free loopback port."""

    def __init__(self, sim, webpass):
        self.root = tempfile.mkdtemp(prefix="varno-web-")
        os.makedirs(self.root + "/opt/set")
        with open(self.root + "/opt/set/web.txt", "w") as f:
            f.write("Port: 0\nAddress: 127.0.0.1\n")
        subprocess.run([webpass, "--root", self.root], input=(PASSWORD + "\n").encode(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.log_file = self.root + "/sim/varno.log"
        self.snaps = 0
        self.proc = subprocess.Popen([sim, "--root", self.root, "--quick"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.url = wait_for("the panel's address in the log",
                            lambda: (re.search(r"Browser panel on (http://127\.0\.0\.1:\d+/)", self.log()) or [None, None])[1])
        wait_for("the main screen", lambda: "Continuous keyboard loop started" in self.log())

    def log(self):
        return read(self.log_file)

    def key_events(self, button, held):
        return self.log().count("GPIO button %d held %x\n" % (button, held))

    def snap(self, name):
        """The station's own screen now, through the simulated panel."""
        self.snaps += 1
        path = os.path.join(self.root, "%d-%s" % (self.snaps, name))
        line = "snap " + path
        with open(self.root + "/sim/panel", "w") as fifo:
            fifo.write(line + "\n")
        wait_for("the snapshot " + name, lambda: (line + " ok") in read(self.root + "/sim/panel.log"))
        return Image.open(path).convert("RGB")

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        shutil.rmtree(self.root, ignore_errors=True)


def strip(image):
    """The button strip under the screen: its captions change with the screen."""
    return image.crop((0, 420, 800, 480))


def differs(a, b):
    return ImageChops.difference(a, b).getbbox() is not None


def browser():
    options = Options()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=900,900"):
        options.add_argument(arg)
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    return webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                            options=options)


def frames(driver):
    return int(driver.execute_script("return Number(document.body.dataset.frames || 0)"))


def log_in(driver, password):
    field = wait_for("the login form", lambda: driver.find_elements(By.NAME, "password"))[0]
    field.clear()
    field.send_keys(password)
    driver.find_element(By.ID, "enter").click()


def main():
    sim, webpass = sys.argv[1], sys.argv[2]
    station = Station(sim, webpass)
    driver = None
    try:
        # Without a session only the login page is served.
        page = urllib.request.urlopen(station.url + "panel.js").read().decode()
        assert 'name="password"' in page, "panel.js was served without a session"

        driver = browser()
        driver.get(station.url)
        log_in(driver, "not-the-pass-word")
        wait_for("the refusal", lambda: driver.find_element(By.ID, "wrong").is_displayed())
        assert not driver.find_elements(By.ID, "screen"), "a wrong pass word opened the panel"
        assert "wrong pass word" in station.log()

        # The next guess from the same address is taken a second later.
        time.sleep(1.2)
        log_in(driver, PASSWORD)
        wait_for("the first screen image", lambda: frames(driver) >= 1)
        width = driver.execute_script("return document.getElementById('screen').naturalWidth")
        assert width == 800, "screen image %s pixels wide" % width

        # A click is a short press of button 5: the parameter menu opens.
        before = station.snap("before.png")
        seen = frames(driver)
        presses = station.key_events(5, 0)
        driver.find_element(By.CSS_SELECTOR, "button[data-button='5']").click()
        wait_for("key dispatch of button 5", lambda: station.key_events(5, 0) > presses)
        wait_for("the browser's image to change", lambda: frames(driver) > seen)
        after = wait_for("the station's strip to change", lambda: (lambda a: a if differs(strip(before), strip(a)) else None)(station.snap("after.png")))
        assert differs(strip(before), strip(after))

        # Keyboard shortcut: key 1 is BACK, a short press of button 1.
        presses = station.key_events(1, 0)
        driver.find_element(By.TAG_NAME, "body").send_keys("1")
        wait_for("key dispatch of button 1", lambda: station.key_events(1, 0) > presses)
        wait_for("the main screen's strip again", lambda: not differs(strip(before), strip(station.snap("back.png"))))

        # Holding button 6 is a long press (the status view on the main screen).
        held = station.key_events(6, 0x20)
        button6 = driver.find_element(By.CSS_SELECTOR, "button[data-button='6']")
        ActionChains(driver).click_and_hold(button6).pause(1.5).release().perform()
        wait_for("the long press of button 6", lambda: station.key_events(6, 0x20) > held)
        assert station.proc.poll() is None, "the station stopped"
        print("browser panel: login refused and accepted, image updates, click, key and hold reached key dispatch")
    finally:
        if driver:
            driver.quit()
        station.close()


if __name__ == "__main__":
    main()
