# Read by ctest after the discovered tests: the longest tests outside the
# whole-program suites, with their rough seconds under the sanitizers. A fresh
# build folder has no timings yet, so ctest would start these in list order and
# one could trail a two-core run alone; by cost they start early. From the first
# run on ctest goes by the timings it keeps; a name no longer found is ignored.
set(qv_slow_tests
  UpdateProgram.KilledAnywhereLeavesOneReleaseOrTheOther 55
  ShaderRender.RandomTevFogAndAlphaTestConfigurationsMatchTheModel 53
  ShaderCorpus.EveryConfigurationCompilesAndMakesAPipeline 47
  ShaderRender.LightingFunctionsAndAttenuationsMatchTheModel 36
  TextureCacheTest.ADroppedUploadIsNotCachedAndIsRetried 33
  ShaderRender.AlphaTestAtTheReferenceWithEveryComparisonAndCombination 32
  LibraryEndToEnd.FramesReachTheWindowLetterboxedAndCropped 32
  ShaderRender.IndirectWrapsBiasesAndMatrixScalesMatchTheModel 28
  FrameExecutionGpu.GxFrameMatchesTheInputsAtProbePoints 28
  LibraryEndToEnd.VisibilityChangesWhileFramesPresent 28
  ImGuiLibrary.OverlayReachesTheWindowWhileTheMainThreadMovesOn 27
  PaletteFrame.IndexedEfbCopiesDrawThePaletteEntriesTheirValuesIndex 25
  ReadbackGpu.CopyReadbacksReturnTheCopiedTexels 24
  PaletteFrame.OneCopyDrawsThroughTwoPalettesWithoutIdsInOnePass 23
  ShaderRender.CompareOperationsAtEqualityOnEveryChannelWidth 22
  ConversionPassesTest.ColourRowsGiveTheirChannels 22
  ReadbackGpu.EfbPeeksOfAFrameArriveOneOrMoreFramesLater 22
  FrameCycleExit.AFrameEndingAtExitFindsTheCoreIntact 22
  FrameExecutionGpu.ReservedVertexFormatsCostOnlyTheirOwnDraws 21
  FrameExecutionGpu.LodBiasAloneReachesTheNextDraw 21
  ConversionPassesTest.DepthRowsTakeTheBytesOfTheConsoleDepth 21)
while(qv_slow_tests)
  list(POP_FRONT qv_slow_tests name cost)
  set_tests_properties(${name} PROPERTIES COST ${cost})
endwhile()
