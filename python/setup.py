# The package holds a compiled module that setuptools did not build: a distribution that says it
# has extension modules gets the wheel tags of this Python and platform, not "any".
from setuptools import setup
from setuptools.dist import Distribution


class CompiledDistribution(Distribution):
    def has_ext_modules(self):
        return True


setup(distclass=CompiledDistribution)
